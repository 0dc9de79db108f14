// The shared data model: installations, platforms, component kinds and
// statuses, catalog components, and the JSON views the interface reads.
// The enumeration texts are fixed: they are stored in the installations file
// and compared as texts by the interface.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/util/json.hpp"
#include "core/version.hpp"

namespace lvkw_core::model {

using util::json::Json;

// ---- small value types ---------------------------------------------------
// Enumerator values are the positions of their texts: never reorder.

enum class InstallKind { Standard, Portable };
enum class Platform { Win64, WinArm64ec, Darwin64, DarwinArm64, LinuxX86_64, LinuxAarch64, LinuxArmv7l };
enum class ComponentKind {
  Reaper, Extension, Effect, Script, Theme, ProjectTemplate, TrackTemplate, Data, LangPack, WebInterface, Other
};
enum class Status { NotInstalled, UpToDate, UpdateAvailable, NewerThanOnline, Unknown, Foreign, Unsupported };

// The platform this build runs on.
inline constexpr Platform kHostPlatform = Platform::LinuxX86_64;

constexpr bool is_windows(Platform p) { return p == Platform::Win64 || p == Platform::WinArm64ec; }
constexpr bool is_macos(Platform p) { return p == Platform::Darwin64 || p == Platform::DarwinArm64; }
constexpr bool is_linux(Platform p) {
  return p == Platform::LinuxX86_64 || p == Platform::LinuxAarch64 || p == Platform::LinuxArmv7l;
}

// One managed REAPER installation. Callers decide equality by id.
struct Install {
  std::string id;  // "standard" or "p-" + 12 hex digits
  std::string label;
  InstallKind kind = InstallKind::Standard;
  Platform platform = kHostPlatform;
  std::optional<std::filesystem::path> program_dir;
  std::filesystem::path resource_dir;  // the program folder itself when portable
};

// ---- components ----------------------------------------------------------

struct Artifact {
  std::string url;
  std::string target;  // relative to the resource folder, "/" separated; empty for REAPER's installer
  std::vector<std::string> sections;
  std::optional<std::string> sha256;
};

struct Release {
  version::Version version;
  std::vector<Artifact> artifacts;  // the files that fit the host platform
  std::optional<std::string> time;
  std::optional<std::string> author;
  std::optional<std::string> changelog;
  bool pre = false;
};

struct ReaperPage {
  friend bool operator==(const ReaperPage&, const ReaperPage&) = default;
};
struct ReapackIndex {
  std::string url;
  std::string name;  // the name the index declares; empty when none
  friend bool operator==(const ReapackIndex&, const ReapackIndex&) = default;
};
struct Github {
  std::string repo;  // owner/name
  friend bool operator==(const Github&, const Github&) = default;
};
using SourceRef = std::variant<ReaperPage, ReapackIndex, Github>;

struct Component {
  std::string id;
  std::string name;
  ComponentKind kind = ComponentKind::Other;
  std::optional<std::string> category;
  std::optional<std::string> description;
  std::optional<std::string> homepage;
  std::vector<Release> releases;
  std::vector<std::string> requires_;  // JSON key "requires"
  SourceRef source;
  std::int64_t reapack_type = 0;  // ReaPack's numeric package type
  bool essential = false;
  bool lumivester = false;  // one of the maker's own products

  // The newest release (pre-releases only with include_pre); of two equal
  // versions the later in `releases` wins. Points into `releases`.
  const Release* latest(bool include_pre) const;
};

// What is installed of one component in one installation.
struct InstalledInfo {
  std::string id;
  std::vector<std::string> files;  // target paths relative to the resource folder
  std::string source;              // "reapack-registry", "journal", "file-header", "file", "whatsnew", "info-plist"
  std::optional<version::Version> version;
};

// ---- views ---------------------------------------------------------------
// Every key is always written; an absent optional is null.

struct ComponentRow {
  std::string id;
  std::string name;
  ComponentKind kind = ComponentKind::Other;
  std::optional<std::string> category;
  std::optional<std::string> group;
  std::optional<std::string> group_title;
  std::optional<std::string> description;
  std::optional<std::string> installed;  // "?" when installed without a version
  std::optional<std::string> online;
  Status status = Status::NotInstalled;
  bool pinned = false;
  bool essential = false;
  bool lumivester = false;
  std::optional<std::string> owner;
  std::optional<std::string> changelog;
  std::optional<std::string> time;
  std::vector<std::string> targets;
  std::optional<std::string> source_host;
  std::optional<std::string> homepage;
  std::vector<std::string> requires_;
  bool missing_files = false;
  bool third_party = false;
};

struct InstallView {
  std::string id;
  std::string label;
  InstallKind kind = InstallKind::Standard;
  Platform platform = kHostPlatform;
  std::optional<std::string> program_dir;
  std::string resource_dir;
  bool missing = false;
  bool running = false;
  std::optional<std::string> reaper_version;
  std::uint64_t updates = 0;
};

struct Counts {
  std::uint64_t up_to_date = 0;
  std::uint64_t updates = 0;
  std::uint64_t not_installed = 0;
  std::uint64_t unknown = 0;
  std::uint64_t total = 0;
};

struct SourceInfo {
  std::string id;
  std::string name;
  std::string url;
  std::optional<std::string> fetched_at;
  bool ok = false;
  std::optional<std::string> error;
  bool from_cache = false;
};

struct Overview {
  InstallView install;
  ComponentRow reaper;
  std::vector<ComponentRow> components;
  Counts counts;
  std::uint32_t health = 0;
  std::vector<SourceInfo> sources;
};

Json to_json(const ComponentRow& row);
Json to_json(const InstallView& view);
Json to_json(const Counts& counts);
Json to_json(const SourceInfo& info);
Json to_json(const Overview& overview);

// A path as the interface shows it (invalid UTF-8 becomes U+FFFD).
std::string path_text(const std::filesystem::path& p);

}  // namespace lvkw_core::model

template <>
struct lvkw_core::util::json::EnumTexts<lvkw_core::model::InstallKind> {
  static constexpr std::array<std::string_view, 2> texts{"standard", "portable"};
};
template <>
struct lvkw_core::util::json::EnumTexts<lvkw_core::model::Platform> {
  static constexpr std::array<std::string_view, 7> texts{
      "win64", "win-arm64ec", "darwin64", "darwin-arm64", "linux-x86-64", "linux-aarch64", "linux-armv7l"};
};
template <>
struct lvkw_core::util::json::EnumTexts<lvkw_core::model::ComponentKind> {
  static constexpr std::array<std::string_view, 11> texts{
      "reaper", "extension",        "effect",    "script",        "theme", "project_template",
      "track_template", "data", "lang_pack", "web_interface", "other"};
};
template <>
struct lvkw_core::util::json::EnumTexts<lvkw_core::model::Status> {
  static constexpr std::array<std::string_view, 7> texts{
      "not_installed", "up_to_date", "update_available", "newer_than_online", "unknown", "foreign", "unsupported"};
};

namespace lvkw_core::model {
constexpr std::string_view to_text(InstallKind v) { return util::json::enum_text(v); }
constexpr std::string_view to_text(Platform v) { return util::json::enum_text(v); }
constexpr std::string_view to_text(ComponentKind v) { return util::json::enum_text(v); }
constexpr std::string_view to_text(Status v) { return util::json::enum_text(v); }
}  // namespace lvkw_core::model
