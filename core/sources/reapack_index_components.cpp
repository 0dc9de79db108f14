// From index records to catalog components and product groups.
//
// For every package: the versions become releases holding only the files
// that fit the host platform, one artifact per target (the most specific
// platform word wins, else the first), sorted highest version first.
#include <algorithm>
#include <array>
#include <map>

#include <fmt/format.h>

#include "core/sources/reapack_index.hpp"
#include "core/util/text_case.hpp"
#include "core/util/utf8.hpp"

namespace lvkw_core::sources::reapack_index {
namespace {

using model::ComponentKind;
using model::Platform;
using util::text_case::is_ascii_alnum;
using util::text_case::is_ascii_alpha;
using util::text_case::is_ascii_hex;

struct TypeInfo {
  std::string_view name;
  std::int64_t code;
};

// ReaPack's package types; the codes are ReaPack's own and are stored in its
// registry, so they never change.
constexpr std::array<TypeInfo, 13> kTypes{{
    {"script", 1},     {"extension", 2},  {"effect", 3},        {"data", 4},     {"theme", 5},
    {"langpack", 6},   {"webinterface", 7}, {"projecttpl", 8},  {"tracktpl", 9}, {"midinotenames", 10},
    {"autoitem", 11},  {"automationitem", 11}, {"keymap", 12},
}};

// The folder below the resource folder for codes 1..12.
constexpr std::array<std::string_view, 13> kFolders{
    "",          "Scripts",         "UserPlugins",      "Effects",        "Data",
    "ColorThemes", "LangPack",      "reaper_www_root",  "ProjectTemplates", "TrackTemplates",
    "MIDINoteNames", "AutomationItems", "KeyMaps"};

bool has_index_part(std::int64_t code) { return code == 1 || code == 3 || code == 11 || code == 12; }

ComponentKind kind_of(std::int64_t code) {
  switch (code) {
    case 1: return ComponentKind::Script;
    case 2: return ComponentKind::Extension;
    case 3: return ComponentKind::Effect;
    case 4: return ComponentKind::Data;
    case 5: return ComponentKind::Theme;
    case 6: return ComponentKind::LangPack;
    case 7: return ComponentKind::WebInterface;
    case 8: return ComponentKind::ProjectTemplate;
    case 9: return ComponentKind::TrackTemplate;
    default: return ComponentKind::Other;
  }
}

// How well a platform word fits the host: none when it does not install
// there; 0 for every host, 1 for the OS family, 2 for win64 on an ARM64EC
// host, 3 for the host's own word.
std::optional<int> specificity(std::optional<std::string_view> word, Platform host) {
  if (!word || *word == "all") return 0;
  const std::string_view w = *word;
  if (w == "windows") return model::is_windows(host) ? std::optional(1) : std::nullopt;
  if (w == "darwin") return model::is_macos(host) ? std::optional(1) : std::nullopt;
  if (w == "linux") return model::is_linux(host) ? std::optional(1) : std::nullopt;
  if (w == "win64") {
    if (host == Platform::Win64) return 3;
    if (host == Platform::WinArm64ec) return 2;
    return std::nullopt;
  }
  struct Own {
    std::string_view word;
    Platform host;
  };
  static constexpr std::array<Own, 6> kOwn{{{"windows-arm64ec", Platform::WinArm64ec},
                                            {"darwin64", Platform::Darwin64},
                                            {"darwin-arm64", Platform::DarwinArm64},
                                            {"linux64", Platform::LinuxX86_64},
                                            {"linux-aarch64", Platform::LinuxAarch64},
                                            {"linux-armv7l", Platform::LinuxArmv7l}}};
  for (const Own& o : kOwn) {
    if (w == o.word) return host == o.host ? std::optional(3) : std::nullopt;
  }
  return std::nullopt;
}

std::int64_t effective_code(std::optional<std::string_view> source_type, std::int64_t package_code) {
  if (source_type) {
    if (const std::int64_t own = type_code(*source_type); own != 0) return own;
  }
  return package_code;
}

// An attribute text of the records, where empty stands for none.
std::optional<std::string_view> opt(std::string_view v) {
  if (v.empty()) return std::nullopt;
  return v;
}

std::optional<std::string> opt_string(std::string_view v) {
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

// "1220" + 64 hexadecimal digits (a SHA-256 multihash) gives the digits in
// lower case; anything else gives none.
std::optional<std::string> checksum(std::string_view hash) {
  if (hash.empty()) return std::nullopt;
  const std::string_view h = util::utf8::trim(hash);
  if (h.size() != 68 || !h.starts_with("1220")) return std::nullopt;
  const std::string_view digits = h.substr(4);
  if (!std::all_of(digits.begin(), digits.end(), is_ascii_hex)) return std::nullopt;
  return util::text_case::ascii_lower(digits);
}

// Whether a script's default section in this category is the MIDI editor's:
// the category's first segment is "MIDI Editor" in any ASCII case.
bool is_midi_editor_category(std::string_view category) {
  const std::string_view first_segment = category.substr(0, category.find('/'));
  return util::text_case::ascii_lower(util::utf8::trim(first_segment)) == "midi editor";
}

std::vector<std::string> sections(const IdxSource& source, std::int64_t code, bool midi_editor_category,
                                  std::vector<std::string_view>& entries) {
  std::vector<std::string> out;
  if (!source.main) return out;
  main_entries(source, entries);
  out.reserve(entries.size());
  const bool midi_editor = code == 1 && midi_editor_category;
  for (const std::string_view entry : entries) {
    const bool is_default =
        util::text_case::iequals_ascii(entry, "true") || util::text_case::iequals_ascii(entry, "1");
    std::string section(is_default ? std::string_view(midi_editor ? "midi_editor" : "main") : entry);
    if (std::find(out.begin(), out.end(), section) == out.end()) out.push_back(std::move(section));
  }
  return out;
}

// The name without an extension of 1 to 10 ASCII letters or digits after its
// last ".", unless that "." is the first character.
std::string_view without_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  const std::string_view ext = name.substr(dot + 1);
  if (ext.empty() || ext.size() > 10 || !std::all_of(ext.begin(), ext.end(), is_ascii_alnum)) return name;
  return name.substr(0, dot);
}

// The text after the last "/" or "\" (all of it when there is neither).
std::string_view last_segment(std::string_view name) {
  const std::size_t cut = name.find_last_of("/\\");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

// resolve_parts over any list of texts (views inside the hot loop).
template <class Parts>
bool resolve_into(Parts& parts, std::string_view path, std::size_t fixed) {
  // The next "/" and the next "\" are each looked for again only once passed,
  // so that a path of many segments is still read once.
  std::size_t slash = path.find('/');
  std::size_t backslash = path.find('\\');
  std::size_t start = 0;
  while (start <= path.size()) {
    if (slash < start) slash = path.find('/', start);
    if (backslash < start) backslash = path.find('\\', start);
    const std::size_t end = std::min({slash, backslash, path.size()});
    const std::string_view seg = path.substr(start, end - start);
    start = end + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (parts.size() <= fixed) return false;
      parts.pop_back();
      continue;
    }
    parts.emplace_back(seg);
  }
  return true;
}

// The segments a category adds below the index part of a target (they do
// not depend on the folder); none when the category climbs out. Worked out
// once per category.
std::optional<std::vector<std::string_view>> category_segments(std::string_view index_name,
                                                               std::string_view category_name) {
  std::vector<std::string_view> parts{std::string_view()};
  if (!index_name.empty()) parts.push_back(index_name);
  const std::size_t fixed = parts.size();
  if (!resolve_into(parts, category_name, fixed)) return std::nullopt;
  parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(fixed));
  return parts;
}

// target_path with the effective type code and the category's segments
// already known; `parts` is scratch space kept by the caller.
std::optional<std::string> target_of(std::string_view index_name,
                                     const std::optional<std::vector<std::string_view>>& category, std::int64_t code,
                                     std::optional<std::string_view> source_file, std::string_view package_name,
                                     std::vector<std::string_view>& parts) {
  if (code < 1 || code > 12) return std::nullopt;
  const std::string_view file = source_file && !source_file->empty() ? *source_file : package_name;
  if (file.empty()) return std::nullopt;

  parts.clear();
  parts.push_back(kFolders[static_cast<std::size_t>(code)]);
  if (has_index_part(code)) {
    // The index name is one part as it stands: it is never split or climbed.
    if (!index_name.empty()) parts.push_back(index_name);
    const std::size_t fixed = parts.size();
    if (!category) return std::nullopt;
    parts.insert(parts.end(), category->begin(), category->end());
    if (!resolve_into(parts, file, fixed)) return std::nullopt;
  } else if (!resolve_into(parts, file, 1)) {
    return std::nullopt;
  }
  std::size_t size = parts.size() - 1;
  for (std::string_view p : parts) size += p.size();
  std::string out;
  out.reserve(size);
  for (std::string_view p : parts) {
    if (!out.empty()) out.push_back('/');
    out.append(p);
  }
  return out;
}

struct Ranked {
  model::Artifact artifact;
  int specificity;
};

// Up to this many artifacts a target is looked up by comparing with each
// earlier one; beyond, through a sorted map, so that a version with very
// many sources costs n log n rather than n squared.
constexpr std::size_t kLinearTargets = 32;

// Lists reused from one release to the next, so that reading a release
// allocates only what the release keeps.
struct Scratch {
  std::vector<std::string_view> parts;
  std::vector<std::string_view> main;
  std::vector<Ranked> ranked;
  std::map<std::string_view, std::size_t> by_target;  // views of the targets in `ranked`
  std::vector<model::Release> releases;               // of one package, in index order
  std::vector<std::size_t> order;
};

// Where `target` already stands in `list`, or none.
std::optional<std::size_t> find_target(Scratch& scratch, std::string_view target) {
  const std::vector<Ranked>& list = scratch.ranked;
  if (list.size() <= kLinearTargets) {
    for (std::size_t k = 0; k < list.size(); ++k) {
      if (list[k].artifact.target == target) return k;
    }
    return std::nullopt;
  }
  if (scratch.by_target.empty()) {
    for (std::size_t k = 0; k < list.size(); ++k) scratch.by_target.emplace(list[k].artifact.target, k);
  }
  const auto it = scratch.by_target.find(target);
  if (it == scratch.by_target.end()) return std::nullopt;
  return it->second;
}

struct Place {
  std::string_view index_name;
  const Category* category;
  const std::optional<std::vector<std::string_view>>* category_segments;
  std::int64_t package_code;
  const Package* package;
  bool midi_editor_category;
};

std::optional<model::Release> release_of(const Index& index, const PkgVersion& version, const Place& place,
                                         Platform host, Scratch& scratch) {
  const std::span<const IdxSource> sources = index.sources(version);
  std::vector<Ranked>& list = scratch.ranked;
  list.clear();
  // Reserved whole, so that the views in by_target never move.
  list.reserve(sources.size());
  scratch.by_target.clear();
  for (const IdxSource& source : sources) {
    const auto rank = specificity(opt(source.platform), host);
    if (!rank) continue;
    const std::int64_t code = effective_code(opt(source.type), place.package_code);
    auto target = target_of(place.index_name, *place.category_segments, code, opt(source.file), place.package->name,
                            scratch.parts);
    if (!target) continue;
    const auto same = find_target(scratch, *target);
    if (same && *rank <= list[*same].specificity) continue;
    model::Artifact artifact{.url = std::string(source.url),
                             .target = {},
                             .sections = sections(source, code, place.midi_editor_category, scratch.main),
                             .sha256 = checksum(source.hash)};
    if (same) {
      // The target text stays where it is (by_target may hold a view of it).
      Ranked& r = list[*same];
      artifact.target = std::move(r.artifact.target);
      r.artifact = std::move(artifact);
      r.specificity = *rank;
      if (!scratch.by_target.empty()) {
        scratch.by_target.erase(r.artifact.target);
        scratch.by_target.emplace(r.artifact.target, *same);
      }
      continue;
    }
    artifact.target = std::move(*target);
    list.push_back(Ranked{std::move(artifact), *rank});
    if (!scratch.by_target.empty()) scratch.by_target.emplace(list.back().artifact.target, list.size() - 1);
  }
  if (list.empty()) return std::nullopt;
  model::Release release;
  release.version = version::Version::parse(version.name);
  release.artifacts.reserve(list.size());
  for (Ranked& r : list) release.artifacts.push_back(std::move(r.artifact));
  release.time = opt_string(version.time);
  release.author = opt_string(version.author);
  if (version.changelog) release.changelog = std::string(*version.changelog);
  release.pre = std::any_of(version.name.begin(), version.name.end(), is_ascii_alpha);
  return release;
}

}  // namespace

std::int64_t type_code(std::string_view type_name) {
  for (const TypeInfo& t : kTypes) {
    if (t.name == type_name) return t.code;
  }
  return 0;
}

std::string component_id(std::string_view index_name, std::string_view category_name, const Package& package) {
  if (type_code(package.type) == 2) return fmt::format("ext:{}", package.name);
  return fmt::format("pkg:{}/{}/{}", index_name, category_name, package.name);
}

bool platform_matches(std::optional<std::string_view> word, Platform host) {
  return specificity(word, host).has_value();
}

bool resolve_parts(std::vector<std::string>& parts, std::string_view path, std::size_t fixed) {
  return resolve_into(parts, path, fixed);
}

std::optional<std::string> target_path(std::string_view index_name, std::string_view category_name,
                                       std::string_view package_type, std::optional<std::string_view> source_type,
                                       std::optional<std::string_view> source_file, std::string_view package_name) {
  std::vector<std::string_view> scratch;
  return target_of(index_name, category_segments(index_name, category_name),
                   effective_code(source_type, type_code(package_type)),
                   source_file, package_name, scratch);
}

std::vector<model::Component> to_components(const Index& index, std::string_view index_url, Platform host,
                                            bool lumivester, const std::vector<std::string>& essential_ids,
                                            const ComponentOptions& options) {
  const std::string_view index_name = options.index_name.value_or(index.name());
  std::vector<model::Component> out;
  if (!options.keep) {
    std::size_t packages = 0;
    for (const Category& category : index.categories()) packages += index.packages(category).size();
    out.reserve(packages);
  }
  Scratch scratch;
  for (const Category& category : index.categories()) {
    const bool midi_editor_category = is_midi_editor_category(category.name);
    const auto segments = category_segments(index_name, category.name);
    for (const Package& package : index.packages(category)) {
      std::string id = component_id(index_name, category.name, package);
      if (options.keep && !options.keep(id)) continue;
      model::Component c;
      c.id = std::move(id);
      const std::int64_t code = type_code(package.type);
      c.kind = kind_of(code);
      c.name = std::string(c.kind == ComponentKind::Theme ? without_extension(package.name) : package.name);
      const Place place{index_name, &category, &segments, code, &package, midi_editor_category};
      const auto versions = index.versions(package);
      std::vector<model::Release>& found = scratch.releases;
      found.clear();
      for (const PkgVersion& version : versions) {
        if (auto r = release_of(index, version, place, host, scratch)) found.push_back(std::move(*r));
      }
      // Highest version first, equal versions in index order: the order is
      // worked out on positions, so that each release moves once.
      std::vector<std::size_t>& order = scratch.order;
      order.resize(found.size());
      for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
      std::stable_sort(order.begin(), order.end(),
                       [&](std::size_t a, std::size_t b) { return found[b].version < found[a].version; });
      c.releases.reserve(found.size());
      for (std::size_t k : order) c.releases.push_back(std::move(found[k]));
      c.category = std::string(category.name);
      c.description = opt_string(package.desc);
      for (const Link& link : index.links(package)) {
        if (link.rel == "website") {
          c.homepage = std::string(link.href);
          break;
        }
      }
      c.source = model::ReapackIndex{.url = std::string(index_url), .name = std::string(index_name)};
      c.reapack_type = code;
      c.essential = std::find(essential_ids.begin(), essential_ids.end(), c.id) != essential_ids.end() ||
                    std::find(essential_ids.begin(), essential_ids.end(), package.name) != essential_ids.end();
      c.lumivester = lumivester;
      out.push_back(std::move(c));
    }
  }
  return out;
}

std::vector<ProductGroup> product_groups(const Index& index) {
  std::vector<ProductGroup> out;
  const std::string_view index_name = index.name();
  for (const Category& category : index.categories()) {
    const auto packages = index.packages(category);
    const Package* effect = nullptr;
    std::size_t effects = 0;
    for (const Package& p : packages) {
      if (type_code(p.type) == 3) {
        ++effects;
        effect = &p;
      }
    }
    if (effects == 1) {
      ProductGroup g;
      g.id = component_id(index_name, category.name, *effect);
      g.title = std::string(category.name.find('/') != std::string_view::npos ? last_segment(category.name)
                                                                               : without_extension(effect->name));
      g.category = std::string(category.name);
      g.members.reserve(packages.size());
      for (const Package& p : packages) g.members.push_back(component_id(index_name, category.name, p));
      out.push_back(std::move(g));
      continue;
    }
    for (const Package& p : packages) {
      std::string id = component_id(index_name, category.name, p);
      out.push_back(ProductGroup{.id = id,
                                 .title = std::string(last_segment(category.name)),
                                 .category = std::string(category.name),
                                 .members = {id}});
    }
  }
  return out;
}

}  // namespace lvkw_core::sources::reapack_index
