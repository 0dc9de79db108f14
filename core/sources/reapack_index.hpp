// ReaPack index documents: reading them into plain records (parse, attrs),
// and turning the records into catalog components for one host platform and
// into the product groups of the maker's own index (to_components,
// product_groups and their helpers, in reapack_index_components.cpp).
//
// The reader is lenient about structure and strict about XML: an element in a
// place it does not expect is passed over, while any fault of XML form, also
// on elements it ignores, fails the whole read with Parse "reapack index".
// Everything here is pure and may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/model.hpp"
#include "core/util/xml_reader.hpp"

namespace lvkw_core::sources::reapack_index {

// The what-text of every Parse error of the reader.
inline constexpr std::string_view kParseWhat = "reapack index";

// ---- records -------------------------------------------------------------
// Lists keep document order. "none when absent or empty" is the rule of every
// optional text taken from an attribute.

struct IdxSource {
  std::string url;                 // trimmed element text; empty for `<source/>`
  std::vector<std::string> main;   // the `main` attribute split at white space
  std::optional<std::string> platform;
  std::optional<std::string> type;
  std::optional<std::string> file;
  std::optional<std::string> hash;
  friend bool operator==(const IdxSource&, const IdxSource&) = default;
};

struct PkgVersion {
  std::string name;
  std::vector<IdxSource> sources;
  std::optional<std::string> author;
  std::optional<std::string> time;
  std::optional<std::string> changelog;  // trimmed; may be empty
  friend bool operator==(const PkgVersion&, const PkgVersion&) = default;
};

struct Package {
  std::string name;
  std::string type;  // ReaPack type name as written
  std::vector<PkgVersion> versions;
  std::vector<std::pair<std::string, std::string>> links;  // (rel, href) of `metadata/link`
  std::optional<std::string> desc;
  friend bool operator==(const Package&, const Package&) = default;
};

struct Category {
  std::string name;
  std::vector<Package> packages;
  friend bool operator==(const Category&, const Category&) = default;
};

struct Index {
  std::string name;
  std::vector<Category> categories;
  friend bool operator==(const Index&, const Index&) = default;
};

// Reads a whole document (already decoded as UTF-8) in one pass. On the first
// fault the error alone; the partial result is dropped. Elements still open
// at the end are not a fault: what was read is returned.
Result<Index> parse(std::string_view text);

// The attributes of one start or empty-element tag given as its text, e.g.
// `<source main="main" file='a.lua'>`. The result holds views into `tag`.
Result<util::xml::Attributes> attrs(std::string_view tag);

// ---- components ----------------------------------------------------------

// One product of the maker's index.
struct ProductGroup {
  std::string id;     // component id of the package that stands for it
  std::string title;
  std::string category;
  std::vector<std::string> members;  // component ids, index order
  friend bool operator==(const ProductGroup&, const ProductGroup&) = default;
};

// ReaPack's numeric package type: 1 script ... 12 keymap, 0 for anything else.
std::int64_t type_code(std::string_view type_name);

// "ext:<package>" for extensions, else "pkg:<index>/<category>/<package>".
std::string component_id(std::string_view index_name, std::string_view category_name, const Package& package);

// Whether a source with this platform word (none: every host) installs on the host.
bool platform_matches(const std::optional<std::string>& word, model::Platform host);

// Where one source file goes below the resource folder, "/"-separated; none
// when its type has no folder, it has no file name, or its path climbs out.
std::optional<std::string> target_path(std::string_view index_name, std::string_view category_name,
                                       std::string_view package_type, const std::optional<std::string>& source_type,
                                       const std::optional<std::string>& source_file, std::string_view package_name);

// Appends the segments of `path` (split at "/" and "\") to `parts`; "" and
// "." are skipped, ".." drops the last part. False when ".." would drop one
// of the first `fixed` parts (parts appended before stay).
bool resolve_parts(std::vector<std::string>& parts, std::string_view path, std::size_t fixed);

// One component per package, in index order, with the releases that fit the
// host (highest version first). Never fails.
std::vector<model::Component> to_components(const Index& index, std::string_view index_url, model::Platform host,
                                            bool lumivester, const std::vector<std::string>& essential_ids);

// The products of the maker's index: one group per category holding exactly
// one effect, else one group per package.
std::vector<ProductGroup> product_groups(const Index& index);

}  // namespace lvkw_core::sources::reapack_index
