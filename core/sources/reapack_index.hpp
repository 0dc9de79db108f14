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
#include <memory>
#include <optional>
#include <span>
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
// Every text is a view into the document the Index owns (or into its own
// store of texts that needed decoding), so an Index is move-only and its
// records live as long as it does. Lists keep document order; the records of
// one kind lie in one flat list and a record names its children as a range
// of that list. "Empty: none" is the rule of every optional text taken from
// an attribute; where empty and absent differ the text is an optional view.

// A run of records in one of the Index's flat lists.
struct Range {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};

struct IdxSource {
  std::string_view url;                   // trimmed element text; empty for `<source/>`
  std::optional<std::string_view> main;   // the `main` attribute as written; see main_entries
  std::string_view platform;              // empty: none
  std::string_view type;                  // empty: none
  std::string_view file;                  // empty: none
  std::string_view hash;                  // empty: none
};

struct PkgVersion {
  std::string_view name;
  std::string_view author;                     // empty: none
  std::string_view time;                       // empty: none
  std::optional<std::string_view> changelog;   // trimmed; may be empty
  Range sources;
};

struct Link {
  std::string_view rel;
  std::string_view href;
};

struct Package {
  std::string_view name;
  std::string_view type;  // ReaPack type name as written
  std::string_view desc;  // empty: none
  Range versions;
  Range links;            // (rel, href) of `metadata/link`
};

struct Category {
  std::string_view name;
  Range packages;
};

class Index {
 public:
  Index();
  Index(Index&&) noexcept;
  Index& operator=(Index&&) noexcept;
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;
  ~Index();

  std::string_view name() const { return name_; }
  std::span<const Category> categories() const { return categories_; }
  std::span<const Package> packages(const Category& c) const { return slice(packages_, c.packages); }
  std::span<const PkgVersion> versions(const Package& p) const { return slice(versions_, p.versions); }
  std::span<const Link> links(const Package& p) const { return slice(links_, p.links); }
  std::span<const IdxSource> sources(const PkgVersion& v) const { return slice(sources_, v.sources); }

 private:
  friend class IndexBuilder;
  friend Result<Index> parse(std::string text);
  template <class T>
  static std::span<const T> slice(const std::vector<T>& list, Range r) {
    return std::span<const T>(list).subspan(r.first, r.count);
  }

  std::unique_ptr<const std::string> document_;  // on the heap, so views survive a move
  std::vector<std::unique_ptr<char[]>> texts_;   // decoded texts, in blocks that never move
  std::string_view name_;
  std::vector<Category> categories_;
  std::vector<Package> packages_;
  std::vector<PkgVersion> versions_;
  std::vector<Link> links_;
  std::vector<IdxSource> sources_;
};

// Reads a whole document (already decoded as UTF-8) in one pass and keeps
// it. On the first fault the error alone; the partial result is dropped.
// Elements still open at the end are not a fault: what was read is returned.
Result<Index> parse(std::string text);

// The `main` list of a source: absent gives no entries; empty or white space
// only gives ["main"]; else the pieces between runs of white space, as
// written (case, order and repeats kept).
std::vector<std::string_view> main_entries(const IdxSource& source);
// The same into a list the caller keeps (cleared first).
void main_entries(const IdxSource& source, std::vector<std::string_view>& out);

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
bool platform_matches(std::optional<std::string_view> word, model::Platform host);

// Where one source file goes below the resource folder, "/"-separated; none
// when its type has no folder, it has no file name, or its path climbs out.
std::optional<std::string> target_path(std::string_view index_name, std::string_view category_name,
                                       std::string_view package_type, std::optional<std::string_view> source_type,
                                       std::optional<std::string_view> source_file, std::string_view package_name);

// Appends the segments of `path` (split at "/" and "\") to `parts`; "" and
// "." are skipped, ".." drops the last part. False when ".." would drop one
// of the first `fixed` parts (parts appended before stay).
bool resolve_parts(std::vector<std::string>& parts, std::string_view path, std::size_t fixed);

// How a caller takes an index in.
struct ComponentOptions {
  // Stands for the name the index states (ids, targets, the source's name).
  std::optional<std::string_view> index_name = std::nullopt;
  // When set, only the packages whose component id passes become
  // components; the others cost no more than their id.
  bool (*keep)(std::string_view component_id) = nullptr;
};

// One component per package, in index order, with the releases that fit the
// host (highest version first). Never fails.
std::vector<model::Component> to_components(const Index& index, std::string_view index_url, model::Platform host,
                                            bool lumivester, const std::vector<std::string>& essential_ids,
                                            const ComponentOptions& options = {});

// The products of the maker's index: one group per category holding exactly
// one effect, else one group per package.
std::vector<ProductGroup> product_groups(const Index& index);

}  // namespace lvkw_core::sources::reapack_index
