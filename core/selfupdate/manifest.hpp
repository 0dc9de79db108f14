// The release manifest "builds.json" and the answer of an update check.
// The manifest is read only after its signature has been verified; its
// entries are used only after the checks of the update check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/selfupdate/kind.hpp"
#include "core/util/json.hpp"

namespace lvkw_core::selfupdate {

using util::json::Json;
using util::json::JResult;

// One build of a release.
struct ManifestFile {
  std::string name;   // must pass safe_name before it is used
  std::string label;  // "" when absent
  std::uint64_t bytes = 0;
  std::string sha256;  // hexadecimal, either case
  std::string url;

  static JResult<ManifestFile> from_json(const Json& value);
  friend bool operator==(const ManifestFile&, const ManifestFile&) = default;
};

struct Manifest {
  std::string version;              // used as written
  std::vector<ManifestFile> files;  // the maker's order decides ties

  static JResult<Manifest> from_json(const Json& value);
};

// Parses the manifest bytes; Parse with what "builds.json" on failure.
Result<Manifest> read_manifest(std::string_view bytes);

// A plain file name: 1 to 120 ASCII letters, digits, ".", "_" or "-", not
// starting with ".".
bool safe_name(std::string_view name);

// The answer of an update check.
struct UpdateInfo {
  std::string current;  // as the caller passed it
  std::string latest;   // the manifest's version, as written
  bool available = false;
  InstallKind kind = InstallKind::LinuxBinary;
  std::string kind_label;
  bool portable = false;
  Strategy strategy = Strategy::ReplaceFile;
  std::optional<ManifestFile> file;  // none when no update is available
  bool pending = false;              // set by the command layer
};

Json to_json(const ManifestFile& file);
// Keys "current", "latest", "available", "kind", "kindLabel", "portable",
// "strategy", "file", "pending"; write it with util::json::compact.
Json to_json(const UpdateInfo& info);

}  // namespace lvkw_core::selfupdate
