// Building the catalog, in steps:
//  1. read the five fixed sources in parallel (their SourceInfo records open
//     the source list, in table order);
//  2. REAPER's checksums, then the REAPER component with each artifact's
//     checksum looked up by exact file name;
//  3. the ReaPack component from its latest release;
//  4. the extensions of the ReaTeam index and the maker's components and
//     product groups;
//  5. assembly: REAPER, ReaPack, the essential extensions in their order, the
//     other extensions, the maker's components;
//  6. the enabled repositories that are not built in, read in parallel
//     (with several, each worker also parses its index); a component id
//     already taken keeps its first component;
//  7. the toolbar packages of the extra indexes not already in the repository
//     list, built for those packages alone.
// The repositories and extras are read before the merge, so that the list
// of components is sized once.
#include "core/catalog/catalog.hpp"

#include <set>
#include <system_error>

#include <fmt/format.h>

#include "core/display.hpp"
#include "core/sources/github.hpp"
#include "core/sources/reaper_site.hpp"
#include "core/util/utf8.hpp"

namespace lvkw_core::catalog {

namespace fs = std::filesystem;
namespace idx = sources::reapack_index;
using model::Component;
using model::SourceInfo;

std::thread spawn_thread(std::function<void()> body) { return std::thread(std::move(body)); }

void run_workers(std::size_t count, const std::function<void()>& work, const Spawner& spawn) {
  const std::size_t wanted = std::min(count, kMaxWorkers);
  std::vector<std::thread> workers;
  bool short_of_threads = false;
  try {
    workers.reserve(wanted);
    for (std::size_t w = 0; w < wanted && !short_of_threads; ++w) {
      std::thread t = spawn(work);
      if (t.joinable()) {
        workers.push_back(std::move(t));
      } else {
        short_of_threads = true;
      }
    }
  } catch (...) {
    short_of_threads = true;
  }
  // Without all its workers the phase would leave items undone: this thread
  // takes what the started ones do not.
  if (short_of_threads) work();
  for (std::thread& t : workers) t.join();
}

Component finish(Component component) {
  component.name = display::display_name(component.id, component.name);
  component.requires_ = display::guess_requires(component.description.value_or(""));
  // SWS's own description names SWS: a component never requires itself.
  std::erase(component.requires_, component.id);
  return component;
}

namespace {

// The answer for a source whose read did not complete.
SourceResult not_loaded(SourceInfo info) {
  info.fetched_at = std::nullopt;
  info.ok = false;
  info.error = "not loaded";
  info.from_cache = false;
  return {std::nullopt, std::move(info)};
}

// A document that does not parse: the source fails with the parse error,
// unless it already holds an error (a failed download answered from the cache).
void parse_failed(SourceInfo& info, const Error& error) {
  info.ok = false;
  if (!info.error) info.error = error.message();
}

// The document as text, taken out of the result: a valid one is moved, not
// copied.
std::optional<std::string> take_text(SourceResult& r) {
  if (!r.bytes) return std::nullopt;
  return util::utf8::lossy(std::move(*r.bytes));
}

std::string_view file_name_of(std::string_view url) {
  const std::size_t slash = url.rfind('/');
  return slash == std::string_view::npos ? url : url.substr(slash + 1);
}

void apply_checksums(Component& reaper, const std::vector<std::pair<std::string, std::string>>& hashes) {
  for (model::Release& release : reaper.releases) {
    for (model::Artifact& artifact : release.artifacts) {
      const std::string_view name = file_name_of(artifact.url);
      const auto hit = std::find_if(hashes.begin(), hashes.end(), [&](const auto& h) { return h.first == name; });
      if (hit != hashes.end()) artifact.sha256 = hit->second;
    }
  }
}

// The ids taken so far, as views of the catalog's own components: the list
// is reserved whole before the merge, so they never move. A tree rather than
// a hash table: the ids come from third-party indexes.
using IdSet = std::set<std::string_view>;

// Appends `c` unless a component with its id is listed already.
void append_new(std::vector<Component>& list, IdSet& ids, Component c) {
  if (ids.contains(c.id)) return;
  list.push_back(std::move(c));
  ids.insert(list.back().id);
}

std::set<std::string, std::less<>> builtin_index_set() {
  return {repos::canonical_url(SOURCES[3].url), repos::canonical_url(SOURCES[4].url)};
}

// What one repository gave: its SourceInfo (with a parse failure applied)
// and its finished components.
struct RepoOutcome {
  SourceInfo info;
  std::vector<Component> components;
};

RepoOutcome read_repo(SourceResult r, const repos::Repo& repo, model::Platform platform) {
  RepoOutcome out;
  if (auto text = take_text(r)) {
    if (auto index = idx::parse(std::move(*text))) {
      out.components = idx::to_components(*index, repo.url, platform, false, {}, {.index_name = repo.name});
      for (Component& c : out.components) c = finish(std::move(c));
    } else {
      parse_failed(r.info, index.error());
    }
  }
  out.info = std::move(r.info);
  return out;
}

// The selected repositories, read and taken in. With several, each worker
// also parses what it read, so that large indexes are read side by side;
// one is parsed here, which spares a worker's fresh memory.
std::vector<RepoOutcome> read_repos(const net::Fetcher& fetcher, const std::vector<repos::Repo>& selected,
                                    model::Platform platform, const fs::path& cache_dir, bool force, bool offline) {
  std::vector<RepoOutcome> out;
  out.reserve(selected.size());
  if (selected.size() < 2) {
    std::vector<SourceResult> loaded = load_repo_sources(fetcher, selected, cache_dir, force, offline);
    for (std::size_t i = 0; i < selected.size(); ++i) {
      out.push_back(read_repo(std::move(loaded[i]), selected[i], platform));
    }
    return out;
  }
  auto slots = par_map(selected, [&](const repos::Repo& repo) {
    return read_repo(load_source(fetcher, SourceDef{repo.id, repo.name, repo.url, "xml"}, cache_dir, force, offline),
                     repo, platform);
  });
  for (auto& slot : slots) out.push_back(slot ? std::move(*slot) : RepoOutcome{not_loaded({}).info, {}});
  return out;
}

}  // namespace

std::vector<SourceResult> load_repo_sources(const net::Fetcher& fetcher, const std::vector<repos::Repo>& selected,
                                            const fs::path& cache_dir, bool force, bool offline) {
  auto slots = par_map(selected, [&](const repos::Repo& repo) {
    return load_source(fetcher, SourceDef{repo.id, repo.name, repo.url, "xml"}, cache_dir, force, offline);
  });
  std::vector<SourceResult> out;
  out.reserve(slots.size());
  for (auto& slot : slots) out.push_back(slot ? std::move(*slot) : not_loaded({}));
  return out;
}

std::vector<Component> load_extras(const net::Fetcher& fetcher, model::Platform platform, const fs::path& cache_dir,
                                   bool force, bool offline, const std::vector<repos::Repo>& repos) {
  std::set<std::string, std::less<>> listed;
  for (const repos::Repo& r : repos) listed.insert(repos::canonical_url(r.url));

  std::vector<std::size_t> taken;
  for (std::size_t pos = 0; pos < EXTRAS.size(); ++pos) {
    if (!listed.contains(repos::canonical_url(EXTRAS[pos].url))) taken.push_back(pos);
  }
  auto slots = par_map(taken, [&](std::size_t pos) {
    const SourceDef def{fmt::format("extra-{}", pos), std::string(EXTRAS[pos].name), std::string(EXTRAS[pos].url),
                        "xml"};
    return load_source(fetcher, def, cache_dir, force, offline);
  });

  std::vector<Component> kept;
  for (std::size_t i = 0; i < taken.size(); ++i) {
    if (!slots[i]) continue;
    auto text = take_text(*slots[i]);
    if (!text) continue;
    auto index = idx::parse(std::move(*text));
    if (!index) continue;
    // Only the toolbar's packages become components at all.
    const ExtraIndex& row = EXTRAS[taken[i]];
    for (Component& c : idx::to_components(*index, row.url, platform, false, {},
                                           {.index_name = row.name, .keep = layout::is_extra})) {
      kept.push_back(finish(std::move(c)));
    }
  }
  return kept;
}

Catalog load_with_repos(const net::Fetcher& fetcher, model::Platform platform, const fs::path& cache_dir, bool force,
                        bool offline, const std::vector<repos::Repo>& repos) {
  Catalog cat;
  cat.platform = platform;

  // 1. The fixed sources.
  const std::vector<FixedSource> fixed(SOURCES.begin(), SOURCES.end());
  auto fixed_slots = par_map(fixed, [&](const FixedSource& s) {
    return load_source(fetcher, s.def(), cache_dir, force, offline);
  });
  std::vector<SourceResult> got;
  for (std::size_t i = 0; i < fixed.size(); ++i) {
    if (fixed_slots[i]) {
      got.push_back(std::move(*fixed_slots[i]));
    } else {
      SourceInfo info;
      info.id = fixed[i].id;
      info.name = fixed[i].name;
      info.url = fixed[i].url;
      got.push_back(not_loaded(std::move(info)));
    }
  }
  SourceResult& reaper_src = got[0];
  SourceResult& hashes_src = got[1];
  SourceResult& reapack_src = got[2];
  SourceResult& reateam_src = got[3];
  SourceResult& maker_src = got[4];

  // 2. REAPER and its checksums.
  if (auto text = take_text(hashes_src)) cat.reaper_hashes = sources::reaper_site::parse_hashes_page(*text);
  std::optional<Component> reaper;
  if (auto text = take_text(reaper_src)) {
    if (auto site = sources::reaper_site::parse_download_page(*text)) {
      Component c = sources::reaper_site::reaper_component(*site, platform);
      apply_checksums(c, cat.reaper_hashes);
      reaper = finish(std::move(c));
    } else {
      parse_failed(reaper_src.info, site.error());
    }
  }

  // 3. ReaPack.
  std::optional<Component> reapack;
  if (auto text = take_text(reapack_src)) {
    if (auto release = sources::github::parse_latest(*text)) {
      reapack = finish(sources::github::reapack_component(*release, platform));
    } else {
      parse_failed(reapack_src.info, release.error());
    }
  }

  // 4. The two built-in indexes.
  std::vector<Component> reateam;
  if (auto text = take_text(reateam_src)) {
    if (auto index = idx::parse(std::move(*text))) {
      const std::vector<std::string> essential(kEssentialIds.begin(), kEssentialIds.end());
      for (Component& c : idx::to_components(*index, SOURCES[3].url, platform, false, essential)) {
        if (c.kind == model::ComponentKind::Extension) reateam.push_back(finish(std::move(c)));
      }
    } else {
      parse_failed(reateam_src.info, index.error());
    }
  }
  std::vector<Component> maker;
  if (auto text = take_text(maker_src)) {
    if (auto index = idx::parse(std::move(*text))) {
      cat.lumivester_remote = std::string(index->name());
      cat.groups = idx::product_groups(*index);
      maker = idx::to_components(*index, SOURCES[4].url, platform, true, {});
      for (Component& c : maker) c = finish(std::move(c));
    } else {
      parse_failed(maker_src.info, index.error());
    }
  }
  for (SourceResult& r : got) cat.sources.push_back(std::move(r.info));

  // 5. The enabled repositories that are not built in, and 6. the toolbar
  // packages of the extra indexes: both read before the merge, so that the
  // list is sized once.
  const auto builtin = builtin_index_set();
  std::vector<repos::Repo> selected;
  for (const repos::Repo& r : repos) {
    if (r.enabled && r.origin != repos::RepoOrigin::Builtin && !builtin.contains(repos::canonical_url(r.url))) {
      selected.push_back(r);
    }
  }
  std::vector<RepoOutcome> from_repos = read_repos(fetcher, selected, platform, cache_dir, force, offline);
  std::vector<Component> extras = load_extras(fetcher, platform, cache_dir, force, offline, repos);

  // 7. Assembly: REAPER, ReaPack, the essential extensions in their order,
  // the other extensions, the maker's components, then the repositories'
  // and the extras' components whose ids are new.
  std::size_t total = 2 + reateam.size() + maker.size() + extras.size();
  for (const RepoOutcome& r : from_repos) total += r.components.size();
  cat.components.reserve(total);
  IdSet ids;
  if (reaper) append_new(cat.components, ids, std::move(*reaper));
  if (reapack) append_new(cat.components, ids, std::move(*reapack));
  for (std::string_view id : kEssentialIds) {
    const auto it = std::find_if(reateam.begin(), reateam.end(), [&](const Component& c) { return c.id == id; });
    if (it == reateam.end()) continue;
    Component c = std::move(*it);
    reateam.erase(it);
    append_new(cat.components, ids, std::move(c));
  }
  for (Component& c : reateam) append_new(cat.components, ids, std::move(c));
  // The maker's components go in as they are: the maker's index may knowingly
  // offer an id another source has too.
  for (Component& c : maker) {
    cat.components.push_back(std::move(c));
    ids.insert(cat.components.back().id);
  }
  for (RepoOutcome& r : from_repos) {
    for (Component& c : r.components) append_new(cat.components, ids, std::move(c));
    cat.sources.push_back(std::move(r.info));
  }
  for (Component& c : extras) append_new(cat.components, ids, std::move(c));
  return cat;
}

}  // namespace lvkw_core::catalog
