// From index records to catalog components and product groups.
//
// For every package: the versions become releases holding only the files
// that fit the host platform, one artifact per target (the most specific
// platform word wins, else the first), sorted highest version first.
#include <algorithm>
#include <array>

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
std::optional<int> specificity(const std::optional<std::string>& word, Platform host) {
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

std::int64_t effective_code(const std::optional<std::string>& source_type, std::string_view package_type) {
  if (source_type) {
    if (const std::int64_t own = type_code(*source_type); own != 0) return own;
  }
  return type_code(package_type);
}

// "1220" + 64 hexadecimal digits (a SHA-256 multihash) gives the digits in
// lower case; anything else gives none.
std::optional<std::string> checksum(const std::optional<std::string>& hash) {
  if (!hash) return std::nullopt;
  const std::string_view h = util::utf8::trim(*hash);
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

std::vector<std::string> sections(const IdxSource& source, std::int64_t code, bool midi_editor_category) {
  std::vector<std::string> out;
  if (source.main.empty()) return out;
  out.reserve(source.main.size());
  const bool midi_editor = code == 1 && midi_editor_category;
  for (const std::string& entry : source.main) {
    const bool is_default =
        util::text_case::iequals_ascii(entry, "true") || util::text_case::iequals_ascii(entry, "1");
    std::string section = is_default ? std::string(midi_editor ? "midi_editor" : "main") : entry;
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
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && path[end] != '/' && path[end] != '\\') ++end;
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

// target_path with the effective type code already known; `parts` is
// scratch space kept by the caller.
std::optional<std::string> target_of(std::string_view index_name, std::string_view category_name, std::int64_t code,
                                     const std::optional<std::string>& source_file, std::string_view package_name,
                                     std::vector<std::string_view>& parts) {
  if (code < 1 || code > 12) return std::nullopt;
  const std::string_view file = source_file && !source_file->empty() ? std::string_view(*source_file) : package_name;
  if (file.empty()) return std::nullopt;

  parts.clear();
  parts.push_back(kFolders[static_cast<std::size_t>(code)]);
  if (has_index_part(code)) {
    // The index name is one part as it stands: it is never split or climbed.
    if (!index_name.empty()) parts.push_back(index_name);
    const std::size_t fixed = parts.size();
    if (!resolve_into(parts, category_name, fixed) || !resolve_into(parts, file, fixed)) return std::nullopt;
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

// Lists reused from one release to the next, so that reading a release
// allocates only what the release keeps.
struct Scratch {
  std::vector<std::string_view> parts;
  std::vector<Ranked> ranked;
};

std::optional<model::Release> release_of(const PkgVersion& version, const Index& index, const Category& category,
                                         const Package& package, Platform host, bool midi_editor_category,
                                         Scratch& scratch) {
  std::vector<Ranked>& list = scratch.ranked;
  list.clear();
  for (const IdxSource& source : version.sources) {
    const auto rank = specificity(source.platform, host);
    if (!rank) continue;
    const std::int64_t code = effective_code(source.type, package.type);
    auto target = target_of(index.name, category.name, code, source.file, package.name, scratch.parts);
    if (!target) continue;
    Ranked r{model::Artifact{.url = source.url,
                             .target = std::move(*target),
                             .sections = sections(source, code, midi_editor_category),
                             .sha256 = checksum(source.hash)},
             *rank};
    auto same = std::find_if(list.begin(), list.end(),
                             [&](const Ranked& x) { return x.artifact.target == r.artifact.target; });
    if (same == list.end()) {
      list.push_back(std::move(r));
    } else if (r.specificity > same->specificity) {
      *same = std::move(r);
    }
  }
  if (list.empty()) return std::nullopt;
  model::Release release;
  release.version = version::Version::parse(version.name);
  release.artifacts.reserve(list.size());
  for (Ranked& r : list) release.artifacts.push_back(std::move(r.artifact));
  release.time = version.time;
  release.author = version.author;
  release.changelog = version.changelog;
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

bool platform_matches(const std::optional<std::string>& word, Platform host) {
  return specificity(word, host).has_value();
}

bool resolve_parts(std::vector<std::string>& parts, std::string_view path, std::size_t fixed) {
  return resolve_into(parts, path, fixed);
}

std::optional<std::string> target_path(std::string_view index_name, std::string_view category_name,
                                       std::string_view package_type, const std::optional<std::string>& source_type,
                                       const std::optional<std::string>& source_file, std::string_view package_name) {
  std::vector<std::string_view> scratch;
  return target_of(index_name, category_name, effective_code(source_type, package_type), source_file, package_name,
                   scratch);
}

std::vector<model::Component> to_components(const Index& index, std::string_view index_url, Platform host,
                                            bool lumivester, const std::vector<std::string>& essential_ids) {
  std::vector<model::Component> out;
  std::size_t packages = 0;
  for (const Category& category : index.categories) packages += category.packages.size();
  out.reserve(packages);
  Scratch scratch;
  for (const Category& category : index.categories) {
    const bool midi_editor_category = is_midi_editor_category(category.name);
    for (const Package& package : category.packages) {
      model::Component c;
      c.id = component_id(index.name, category.name, package);
      const std::int64_t code = type_code(package.type);
      c.kind = kind_of(code);
      c.name = c.kind == ComponentKind::Theme ? std::string(without_extension(package.name)) : package.name;
      c.releases.reserve(package.versions.size());
      for (const PkgVersion& version : package.versions) {
        if (auto r = release_of(version, index, category, package, host, midi_editor_category, scratch)) {
          c.releases.push_back(std::move(*r));
        }
      }
      std::stable_sort(c.releases.begin(), c.releases.end(),
                       [](const model::Release& a, const model::Release& b) { return b.version < a.version; });
      c.category = category.name;
      c.description = package.desc;
      for (const auto& [rel, href] : package.links) {
        if (rel == "website") {
          c.homepage = href;
          break;
        }
      }
      c.source = model::ReapackIndex{.url = std::string(index_url), .name = index.name};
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
  for (const Category& category : index.categories) {
    const Package* effect = nullptr;
    std::size_t effects = 0;
    for (const Package& p : category.packages) {
      if (type_code(p.type) == 3) {
        ++effects;
        effect = &p;
      }
    }
    if (effects == 1) {
      ProductGroup g;
      g.id = component_id(index.name, category.name, *effect);
      g.title = std::string(category.name.find('/') != std::string::npos ? last_segment(category.name)
                                                                          : without_extension(effect->name));
      g.category = category.name;
      for (const Package& p : category.packages) g.members.push_back(component_id(index.name, category.name, p));
      out.push_back(std::move(g));
      continue;
    }
    for (const Package& p : category.packages) {
      std::string id = component_id(index.name, category.name, p);
      out.push_back(ProductGroup{.id = id,
                                 .title = std::string(last_segment(category.name)),
                                 .category = category.name,
                                 .members = {id}});
    }
  }
  return out;
}

}  // namespace lvkw_core::sources::reapack_index
