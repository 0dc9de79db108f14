// The package browser: one page of a search over every catalog component
// that comes from a ReaPack index, as seen from one installation. An
// all-words search over name, repository, category and description; facets
// by repository and by type; filters by repository, type and installed
// state; a fixed ranking; paging; and the numbers of installed packages and
// of available updates.
//
// The facets and the two counts depend on the search text alone, never on
// the repository, type and state filters, so the interface can show what
// each filter would give. browse itself never fails; a query that cannot be
// read is refused by BrowseQuery::from_json before it runs.
//
// Thread safety: browse only reads the shared catalog; everything else is
// built per call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.hpp"
#include "core/util/json.hpp"

namespace lvkw_core::catalog {
struct Catalog;
}

namespace lvkw_core::browse {

using util::json::JResult;
using util::json::Json;

// Page sizes: a limit of 0 asks for the default, larger ones are capped.
inline constexpr std::uint64_t kDefaultLimit = 100;
inline constexpr std::uint64_t kMaxLimit = 300;
// Descriptions are cut to this many characters (plus an ellipsis).
inline constexpr std::size_t kShortenChars = 240;

struct BrowseQuery {
  std::string text = {};    // search words
  std::string repo = {};    // a repository name; empty for all
  std::string kind = {};    // a kind_key; empty for all
  std::string status = {};  // "updates", "installed", "not_installed"; anything else: no filter
  std::uint64_t offset = 0;
  std::uint64_t limit = 0;

  // An object with the keys "text", "repo", "kind", "status", "offset",
  // "limit" (each may be missing; null and other types are refused, a key
  // given twice too), or an array of up to six values in that order.
  static JResult<BrowseQuery> from_json(const Json& value);
};

struct Facet {
  std::string key;
  std::uint64_t count = 0;
  friend bool operator==(const Facet&, const Facet&) = default;
};

struct BrowseRow {
  std::string id;
  std::string name;
  std::string repo;
  std::optional<std::string> category;
  model::ComponentKind kind = model::ComponentKind::Other;
  std::optional<std::string> description;  // shortened
  std::string online;
  std::optional<std::string> installed;
  model::Status status = model::Status::NotInstalled;
  std::optional<std::string> homepage;
  bool pinned = false;
  bool lumivester = false;
};

struct BrowsePage {
  std::uint64_t total = 0;  // packages that pass the search and the filters
  std::vector<BrowseRow> rows;
  std::vector<Facet> repos;  // by repository name, byte order
  std::vector<Facet> kinds;  // by kind_key, byte order
  std::uint64_t installed = 0;
  std::uint64_t updates = 0;  // not counting pinned packages
};

// Keys in declared order; absent optionals as null.
Json to_json(const Facet& facet);
Json to_json(const BrowseRow& row);
Json to_json(const BrowsePage& page);

// `pinned` are the component ids pinned in this installation; `include_pre`
// lets pre-releases be the online release.
BrowsePage browse(const catalog::Catalog& catalog, const model::Install& install,
                  const std::vector<std::string>& pinned, bool include_pre, const BrowseQuery& query);

// The text on one line (runs of white space become one blank, none at the
// ends), cut to 240 characters with trailing white space removed and "…"
// appended when it is longer.
std::string shorten(std::string_view text);

// The kind's JSON text, e.g. "extension".
std::string_view kind_key(model::ComponentKind kind);

}  // namespace lvkw_core::browse
