#include "core/catalog/browse.hpp"

#include <algorithm>
#include <deque>
#include <iterator>
#include <utility>

#include "core/catalog/catalog.hpp"
#include "core/catalog/state.hpp"
#include "core/util/json_record.hpp"
#include "core/util/text_case.hpp"
#include "core/util/utf8.hpp"
#include "core/version.hpp"

namespace lvkw_core::browse {
namespace {

using model::Component;
using model::Status;
namespace json = util::json;

constexpr auto kQueryFields = json::fields(
    json::defaulted("text", &BrowseQuery::text), json::defaulted("repo", &BrowseQuery::repo),
    json::defaulted("kind", &BrowseQuery::kind), json::defaulted("status", &BrowseQuery::status),
    json::defaulted("offset", &BrowseQuery::offset), json::defaulted("limit", &BrowseQuery::limit));

constexpr auto kFacetFields = json::fields(json::required("key", &Facet::key), json::required("count", &Facet::count));

constexpr auto kRowFields = json::fields(
    json::required("id", &BrowseRow::id), json::required("name", &BrowseRow::name),
    json::required("repo", &BrowseRow::repo), json::optional("category", &BrowseRow::category),
    json::required("kind", &BrowseRow::kind), json::optional("description", &BrowseRow::description),
    json::required("online", &BrowseRow::online), json::optional("installed", &BrowseRow::installed),
    json::required("status", &BrowseRow::status), json::optional("homepage", &BrowseRow::homepage),
    json::required("pinned", &BrowseRow::pinned), json::required("lumivester", &BrowseRow::lumivester));

constexpr auto kPageFields = json::fields(
    json::required("total", &BrowsePage::total), json::required("rows", &BrowsePage::rows),
    json::required("repos", &BrowsePage::repos), json::required("kinds", &BrowsePage::kinds),
    json::required("installed", &BrowsePage::installed), json::required("updates", &BrowsePage::updates));

// The pieces of `text` between runs of Unicode white space; never an empty one.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = std::string_view::npos;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto b = static_cast<unsigned char>(text[pos]);
    bool white = false;
    std::size_t len = 1;
    if (b < 0x80) {
      white = util::utf8::is_ascii_white_space(b);
    } else {
      const auto d = util::utf8::decode_at(text, pos);
      white = d.valid && util::utf8::is_white_space(d.cp);
      len = d.len;
    }
    if (white) {
      if (start != std::string_view::npos) out.push_back(text.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = pos;
    }
    pos += len;
  }
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

// Byte offset of the end of the first `chars` characters of `s`.
std::size_t prefix_bytes(std::string_view s, std::size_t chars) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < chars && pos < s.size(); ++n) pos += util::utf8::decode_at(s, pos).len;
  return pos;
}

Status compare_status(const version::Version& installed, const version::Version& online) {
  const auto order = installed <=> online;
  return order < 0 ? Status::UpdateAvailable : order > 0 ? Status::NewerThanOnline : Status::UpToDate;
}

bool is_pinned(const std::vector<std::string>& pinned, const std::string& id) {
  return std::find(pinned.begin(), pinned.end(), id) != pinned.end();
}

struct Item {
  const Component* component = nullptr;
  const catalog::SearchText* texts = nullptr;  // the catalog's, when they fit the component
  std::string_view online;  // the release's own text
  std::optional<std::string> installed;
  std::string_view repo;
  Status status = Status::NotInstalled;
};

// Rank without search words: updates first, then what is installed.
int status_rank(Status s) {
  switch (s) {
    case Status::UpdateAvailable: return 0;
    case Status::UpToDate:
    case Status::NewerThanOnline:
    case Status::Unknown:
    case Status::Foreign: return 1;
    default: return 2;
  }
}

bool passes_status(std::string_view filter, Status s) {
  if (filter == "updates") return s == Status::UpdateAvailable;
  if (filter == "installed") {
    return s == Status::UpToDate || s == Status::UpdateAvailable || s == Status::NewerThanOnline ||
           s == Status::Unknown || s == Status::Foreign;
  }
  if (filter == "not_installed") return s == Status::NotInstalled;
  return true;
}

// Counts per key (views into the catalog or constant texts). A query meets
// only a few distinct keys, mostly the same one many times in a row.
class Counts {
 public:
  void add(std::string_view key) {
    if (last_ >= counts_.size() || counts_[last_].first != key) {
      last_ = 0;
      while (last_ < counts_.size() && counts_[last_].first != key) ++last_;
      if (last_ == counts_.size()) counts_.emplace_back(key, 0);
    }
    ++counts_[last_].second;
  }
  // In ascending byte order of key.
  std::vector<Facet> facets() {
    std::sort(counts_.begin(), counts_.end());
    std::vector<Facet> out;
    out.reserve(counts_.size());
    for (const auto& [key, count] : counts_) out.push_back(Facet{std::string(key), count});
    return out;
  }

 private:
  std::vector<std::pair<std::string_view, std::uint64_t>> counts_;
  std::size_t last_ = 0;
};

// Tells components of the built-in indexes from the others; the answer is
// kept per index address, since one index gives many components in a row.
class ThirdPartyTest {
 public:
  bool operator()(const Component& component) {
    const auto& url = std::get<model::ReapackIndex>(component.source).url;
    if (!last_url_ || *last_url_ != url) {
      last_url_ = &url;
      last_ = catalog::is_third_party(component);
    }
    return last_;
  }

 private:
  const std::string* last_url_ = nullptr;
  bool last_ = false;
};

// Name, repository name, category and description (the full one), joined
// with single blanks: the text the search words are looked for in.
void append_search_text(std::string& out, const Component& c, std::string_view repo) {
  out += c.name;
  out += ' ';
  out += repo;
  out += ' ';
  if (c.category) out += *c.category;
  out += ' ';
  if (c.description) out += *c.description;
}

// Whether `raw` is the search text of the component now, checked piece by
// piece without building it.
bool is_search_text(std::string_view raw, const Component& c, std::string_view repo) {
  const std::string_view pieces[] = {c.name, repo, c.category ? std::string_view(*c.category) : std::string_view(),
                                     c.description ? std::string_view(*c.description) : std::string_view()};
  std::size_t at = 0;
  for (std::size_t k = 0; k < std::size(pieces); ++k) {
    if (k > 0) {
      if (at >= raw.size() || raw[at] != ' ') return false;
      ++at;
    }
    if (raw.substr(at, pieces[k].size()) != pieces[k]) return false;
    at += pieces[k].size();
  }
  return at == raw.size();
}

// The catalog's search texts, made on the first query. Lower-casing every
// component's text is most of a query's work, and a catalog never changes.
const catalog::SearchTexts* search_texts(const catalog::Catalog& catalog) {
  catalog::SearchTexts* texts = catalog.search_texts.get();
  if (!texts) return nullptr;
  std::call_once(texts->made, [&] {
    texts->entries.resize(catalog.components.size());
    for (std::size_t i = 0; i < catalog.components.size(); ++i) {
      const Component& c = catalog.components[i];
      const auto* index = std::get_if<model::ReapackIndex>(&c.source);
      if (!index) continue;
      catalog::SearchText& e = texts->entries[i];
      append_search_text(e.raw, c, index->name);
      e.lowered = util::text_case::unicode_lower(e.raw);
      e.lowered_name = util::text_case::unicode_lower(c.name);
    }
    // The names' order, so that a query's ranking compares numbers.
    std::vector<catalog::SearchText*> by_name;
    by_name.reserve(texts->entries.size());
    for (catalog::SearchText& e : texts->entries) by_name.push_back(&e);
    std::sort(by_name.begin(), by_name.end(),
              [](const auto* a, const auto* b) { return a->lowered_name < b->lowered_name; });
    for (std::size_t k = 0; k < by_name.size(); ++k) {
      const bool tie = k > 0 && by_name[k]->lowered_name == by_name[k - 1]->lowered_name;
      by_name[k]->name_order = tie ? by_name[k - 1]->name_order : k;
    }
  });
  return texts;
}

}  // namespace

JResult<BrowseQuery> BrowseQuery::from_json(const Json& value) {
  BrowseQuery q;
  if (value.is_array()) {
    if (value.size() > 6) {
      return std::unexpected(
          util::json::JsonError{"invalid length " + std::to_string(value.size()) + ", expected fewer elements in array"});
    }
    std::string* texts[] = {&q.text, &q.repo, &q.kind, &q.status};
    std::uint64_t* numbers[] = {&q.offset, &q.limit};
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i < 4) {
        auto r = util::json::decode<std::string>(value[i]);
        if (!r) return std::unexpected(std::move(r.error()));
        *texts[i] = std::move(*r);
      } else {
        auto r = util::json::decode<std::uint64_t>(value[i]);
        if (!r) return std::unexpected(std::move(r.error()));
        *numbers[i - 4] = *r;
      }
    }
    return q;
  }
  if (!value.is_object()) return std::unexpected(util::json::invalid_type(value, "struct BrowseQuery"));
  return util::json::read_record<BrowseQuery>(value, kQueryFields);
}

Json to_json(const Facet& facet) { return util::json::write_record(facet, kFacetFields); }
Json to_json(const BrowseRow& row) { return util::json::write_record(row, kRowFields); }
Json to_json(const BrowsePage& page) { return util::json::write_record(page, kPageFields); }

BrowsePage browse(const catalog::Catalog& catalog, const model::Install& install,
                  const std::vector<std::string>& pinned, bool include_pre, const BrowseQuery& query) {
  // One read of the registry serves both the versions and the context.
  // The registry is read again only when its files changed since the last
  // query of this catalog.
  catalog::InstallCtx ctx = catalog.registries ? catalog::InstallCtx::load(install, *catalog.registries)
                                               : catalog::InstallCtx::load(install);

  const std::string lowered_text = util::text_case::unicode_lower(query.text);
  const std::vector<std::string_view> words = split_white_space(lowered_text);

  const catalog::SearchTexts* texts = search_texts(catalog);
  BrowsePage page;
  std::vector<Item> items;
  items.reserve(catalog.components.size());
  Counts repo_counts;
  Counts kind_counts;
  ThirdPartyTest third_party;
  std::string haystack;

  for (std::size_t at = 0; at < catalog.components.size(); ++at) {
    const Component& component = catalog.components[at];
    const auto* index = std::get_if<model::ReapackIndex>(&component.source);
    if (!index) continue;
    const model::Release* latest = component.latest(include_pre);
    if (!latest) continue;

    const catalog::SearchText* cached = nullptr;
    if (texts && at < texts->entries.size() && is_search_text(texts->entries[at].raw, component, index->name)) {
      cached = &texts->entries[at];
    }
    if (!words.empty()) {
      std::string made;
      if (!cached) {
        haystack.clear();
        append_search_text(haystack, component, index->name);
        made = util::text_case::unicode_lower(haystack);
      }
      const std::string_view lowered = cached ? std::string_view(cached->lowered) : std::string_view(made);
      const bool all = std::all_of(words.begin(), words.end(),
                                   [&](std::string_view w) { return lowered.find(w) != std::string_view::npos; });
      if (!all) continue;
    }

    Item item{&component, cached, latest->version.raw, std::nullopt, index->name, Status::NotInstalled};
    if (third_party(component)) {
      // ReaPack's registry is the only witness for other repositories.
      // Of two entries with one key the later counts.
      const auto key = catalog::registry_key_view(catalog, component);
      const registry::RegEntry* found = key && ctx.read ? ctx.read->find(*key, /*last=*/true) : nullptr;
      if (found) {
        item.installed = found->version;
        item.status = compare_status(version::Version::parse(found->version), latest->version);
      }
    } else {
      const auto state = catalog::installed_info_ctx(catalog, install, component, ctx);
      const auto* version = state.installed ? &state.installed->version : nullptr;
      if (version && *version) item.installed = (*version)->raw;
      if (state.owner) {
        item.status = Status::Foreign;
      } else if (!state.installed) {
        item.status = Status::NotInstalled;
      } else if (!*version) {
        item.status = Status::Unknown;
      } else {
        item.status = compare_status(**version, latest->version);
      }
    }

    if (item.installed) ++page.installed;
    if (item.status == Status::UpdateAvailable && !is_pinned(pinned, component.id)) ++page.updates;
    repo_counts.add(item.repo);
    kind_counts.add(kind_key(component.kind));
    items.push_back(std::move(item));
  }
  page.repos = repo_counts.facets();
  page.kinds = kind_counts.facets();

  // Filter, then rank on keys worked out once per item.
  struct Ranked {
    int rank;
    std::string_view name;  // lower-cased
    std::size_t at;         // position in `items`, which keeps ties in catalog order
  };
  std::vector<Ranked> ranked;
  ranked.reserve(items.size());
  std::deque<std::string> made_names;  // lower-cased names not in the catalog's texts
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Item& item = items[i];
    if (!query.repo.empty() && item.repo != query.repo) continue;
    if (!query.kind.empty() && kind_key(item.component->kind) != query.kind) continue;
    if (!passes_status(query.status, item.status)) continue;
    const std::string_view name = item.texts ? std::string_view(item.texts->lowered_name)
                                             : std::string_view(made_names.emplace_back(
                                                   util::text_case::unicode_lower(item.component->name)));
    int rank;
    if (words.empty()) {
      rank = status_rank(item.status);
    } else {
      const auto pos = name.find(words.front());
      rank = pos == 0 ? 0 : pos != std::string::npos ? 1 : 2;
    }
    ranked.push_back(Ranked{rank, name, i});
  }
  // By rank, then name: through the catalog's name order when every item
  // has its texts there (the common case), else by the names themselves.
  const bool ordered = std::all_of(ranked.begin(), ranked.end(), [&](const Ranked& r) { return items[r.at].texts; });
  if (ordered) {
    std::stable_sort(ranked.begin(), ranked.end(), [&](const Ranked& a, const Ranked& b) {
      if (a.rank != b.rank) return a.rank < b.rank;
      return items[a.at].texts->name_order < items[b.at].texts->name_order;
    });
  } else {
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
      if (a.rank != b.rank) return a.rank < b.rank;
      return a.name < b.name;
    });
  }
  page.total = ranked.size();

  // min() first, so an offset near 2^64 cannot overflow.
  const std::uint64_t begin = std::min<std::uint64_t>(query.offset, ranked.size());
  const std::uint64_t size = query.limit == 0 ? kDefaultLimit : std::min(query.limit, kMaxLimit);
  const std::uint64_t end = begin + std::min<std::uint64_t>(size, ranked.size() - begin);
  for (std::uint64_t k = begin; k < end; ++k) {
    const Item& item = items[ranked[k].at];
    const Component& c = *item.component;
    BrowseRow row;
    row.id = c.id;
    row.name = c.name;
    row.repo = std::string(item.repo);
    row.category = c.category;
    row.kind = c.kind;
    if (c.description) {
      std::string short_text = shorten(*c.description);
      if (!short_text.empty()) row.description = std::move(short_text);
    }
    row.online = std::string(item.online);
    row.installed = item.installed;
    row.status = item.status;
    row.homepage = c.homepage;
    row.pinned = is_pinned(pinned, c.id);
    row.lumivester = c.lumivester;
    page.rows.push_back(std::move(row));
  }
  return page;
}

std::string shorten(std::string_view text) {
  std::string joined;
  for (std::string_view piece : split_white_space(text)) {
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  if (util::utf8::count_chars(joined) <= kShortenChars) return joined;
  std::string out(util::utf8::trim_end(std::string_view(joined).substr(0, prefix_bytes(joined, kShortenChars))));
  out += "\u2026";
  return out;
}

std::string_view kind_key(model::ComponentKind kind) { return util::json::enum_text(kind); }

}  // namespace lvkw_core::browse
