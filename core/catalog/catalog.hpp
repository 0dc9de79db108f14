// The catalog: the one list of components the system knows about, with the
// state of every source it was read from. load_with_repos builds it in one
// call from three groups of sources, in this order: the five fixed sources
// (SOURCES), the enabled repositories that are not built in, and the two
// extra script indexes (EXTRAS), of which only the workspace toolbar's
// packages are kept. Every document goes through the source cache.
//
// The build never fails: a source that cannot be read or parsed contributes
// nothing and says why in its SourceInfo. A built catalog is never changed.
//
// Thread safety: load_with_repos runs on the caller's thread and reads the
// sources of each group on at most kMaxWorkers threads at once through the one
// Fetcher, which must allow concurrent calls. When several repositories are
// read, their workers also parse them and build their components.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/build_config.hpp"
#include "core/catalog/source_cache.hpp"
#include "core/catalog/state.hpp"
#include "core/layout.hpp"
#include "core/model.hpp"
#include "core/net/net.hpp"
#include "core/registry/default_remotes.hpp"
#include "core/repos.hpp"
#include "core/sources/reapack_index.hpp"

namespace lvkw_core::catalog {

// ---- sources -------------------------------------------------------------------

// A fixed source: a SourceDef known when the program is built.
struct FixedSource {
  std::string_view id;
  std::string_view name;
  std::string_view url;
  std::string_view kind;

  SourceDef def() const { return {std::string(id), std::string(name), std::string(url), std::string(kind)}; }
};

// The fixed sources, in the order of the catalog's first five SourceInfo
// records. Rows 4 and 5 are the two built-in indexes (also the built-in
// repositories of the repository list).
inline constexpr std::array<FixedSource, 5> SOURCES{{
    {"reaper", "REAPER", "https://www.reaper.fm/download.php", "html"},
    {"reaper-hashes", "REAPER hashes", "https://www.reaper.fm/download.php?hashes=1", "html"},
    {"reapack", "ReaPack", "https://api.github.com/repos/cfillion/reapack/releases/latest", "json"},
    {"reateam", repos::kReaTeamExtensionsName, registry::kReaTeamExtensionsUrl, "xml"},
    {"lumivester", repos::kLumivesterRepoName, build_config::kMakerIndexUrl, "xml"},
}};

// The extensions that lead the catalog, in this order.
inline constexpr std::array<std::string_view, 4> kEssentialIds{
    "ext:reapack", "ext:reaper-oss_SWS.ext", "ext:reaper_imgui.ext", "ext:js_ReaScriptAPI.ext"};

// An extra script index: only its packages for which layout::is_extra holds
// enter the catalog.
struct ExtraIndex {
  std::string_view name;  // the index's own name: the toolbar ids are formed from it
  std::string_view url;
};

// The two extra script indexes (positions 0 and 1; cache ids "extra-0",
// "extra-1"). The names are layout's, so the ids to_components forms here are
// the ids layout::is_extra knows.
inline constexpr std::array<ExtraIndex, 2> EXTRAS{{
    {layout::kReaTeamScriptsName, registry::kReaTeamScriptsUrl},
    {layout::kNeutronicScriptsName, "https://github.com/Neutronic/ReaScripts/raw/master/index.xml"},
}};

// ---- the catalog -------------------------------------------------------------------

// The package browser's search texts of one component: its name, repository
// name, category and description joined with single blanks, as read when
// they were made, and lower-cased (full Unicode mapping), with the name
// lower-cased on its own for the ranking.
struct SearchText {
  std::string raw;
  std::string lowered;
  std::string lowered_name;
  std::size_t name_order = 0;  // where lowered_name stands among all of them, in byte order (ties equal)
};

// The search texts of a catalog's components (one per component, in order;
// empty for those not from an index), made on the browser's first query and
// read by every later one, on any thread. Copies of a catalog share them; the
// browser checks `raw` against the component before it uses an entry.
struct SearchTexts {
  std::once_flag made;
  std::vector<SearchText> entries;
};

struct Catalog {
  std::vector<model::Component> components;
  std::vector<sources::reapack_index::ProductGroup> groups;  // of the maker's index
  std::string lumivester_remote;  // the maker's index name as it states it; "" when not loaded
  std::vector<std::pair<std::string, std::string>> reaper_hashes;  // (file name, SHA-256), page order
  std::vector<model::SourceInfo> sources;  // SOURCES in order, then one per loaded repository
  model::Platform platform = model::kHostPlatform;
  std::shared_ptr<SearchTexts> search_texts = std::make_shared<SearchTexts>();
  // The registries the browser read for this catalog's queries.
  std::shared_ptr<RegistryCache> registries = std::make_shared<RegistryCache>();
};

// Builds the catalog. `repos` is the effective repository list in its order;
// the enabled ones that are not built in are loaded. Never fails.
Catalog load_with_repos(const net::Fetcher& fetcher, model::Platform platform, const std::filesystem::path& cache_dir,
                        bool force, bool offline, const std::vector<repos::Repo>& repos);

// One answer per repository, in their order, read in parallel. A repository
// whose read did not complete gets no bytes and the error "not loaded".
std::vector<SourceResult> load_repo_sources(const net::Fetcher& fetcher, const std::vector<repos::Repo>& selected,
                                            const std::filesystem::path& cache_dir, bool force, bool offline);

// The toolbar packages of the EXTRAS indexes whose address is not already in
// `repos` (enabled or not), finished, in table and index order. Whatever goes
// wrong with an extra index leaves no trace.
std::vector<model::Component> load_extras(const net::Fetcher& fetcher, model::Platform platform,
                                          const std::filesystem::path& cache_dir, bool force, bool offline,
                                          const std::vector<repos::Repo>& repos);

// The final touch of every catalog component: its display name, and the
// requirements its description calls for (replacing the reader's list).
model::Component finish(model::Component component);

// ---- parallel map ------------------------------------------------------------------

inline constexpr std::size_t kMaxWorkers = 6;

// Starts a worker thread running `body`; throws when it cannot (as
// std::thread does). Tests pass one that fails.
using Spawner = std::function<std::thread(std::function<void()> body)>;
std::thread spawn_thread(std::function<void()> body);

// Runs `work` on min(count, kMaxWorkers) threads and waits for all of them.
// When a thread cannot be started, the calling thread runs `work` too, so
// whatever the started threads leave is still done. REQUIRES: `work` does not
// throw.
void run_workers(std::size_t count, const std::function<void()>& work, const Spawner& spawn = spawn_thread);

// f applied to every item on at most kMaxWorkers threads; result i belongs to
// item i, whatever order the workers finish in. A slot stays empty only when
// f threw for its item (no exception leaves a worker).
template <class Item, class F>
auto par_map(const std::vector<Item>& items, F&& f, const Spawner& spawn = spawn_thread)
    -> std::vector<std::optional<std::invoke_result_t<F&, const Item&>>> {
  using R = std::invoke_result_t<F&, const Item&>;
  std::vector<std::optional<R>> slots(items.size());
  std::mutex slots_mutex;
  std::atomic<std::size_t> next{0};

  run_workers(items.size(), [&]() noexcept {
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= items.size()) return;
      try {
        R result = f(items[i]);
        std::lock_guard lock(slots_mutex);
        slots[i].emplace(std::move(result));
      } catch (...) {
        // The slot stays empty; the caller reports it.
      }
    }
  }, spawn);
  return slots;
}

}  // namespace lvkw_core::catalog
