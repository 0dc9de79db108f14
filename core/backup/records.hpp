// The records of backups: the manifest inside each archive, the files a
// scan found, the checksum register's entries, and the three records that
// leave the module (BackupInfo, RestoreReport, Progress).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/util/json.hpp"

namespace lvkw_core::backup {

using util::json::Json;
using util::json::JResult;

// The content of "lvkw-backup.json", keys in this order.
struct Manifest {
  std::uint32_t format = 1;
  std::string created;  // YYYY-MM-DDTHH:MM:SSZ
  std::string kind;     // "manual" or "pre_restore"
  std::string label;
  std::string install_id;  // "installId"
  std::string source;      // the resource folder as display text
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t skipped = 0;

  // Unknown keys are ignored, `skipped` may be missing, every other key is
  // required and null is refused everywhere.
  static JResult<Manifest> from_json(const Json& value);
  friend bool operator==(const Manifest&, const Manifest&) = default;
};
Json to_json(const Manifest& manifest);

// One file found by the scan.
struct Entry {
  std::filesystem::path path;  // under the resource folder as stored, not resolved
  std::string rel;             // relative text, "/" between components
  std::uint64_t size = 0;      // as the scan found it
};

// A register entry: the archive as it was made here.
struct Known {
  std::uint64_t size = 0;
  std::string sha256;  // 64 lower-case hex digits

  static JResult<Known> from_json(const Json& value);
  friend bool operator==(const Known&, const Known&) = default;
};
Json to_json(const Known& known);

// The checksum register: archive path text -> Known, byte-ordered.
using Register = std::map<std::string, Known>;

// One backup as listed.
struct BackupInfo {
  std::string id;  // the archive's file name
  std::string created;
  std::uint64_t size = 0;
  std::string kind;
  std::string label;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t skipped = 0;
  bool verified = false;
  friend bool operator==(const BackupInfo&, const BackupInfo&) = default;
};
Json to_json(const BackupInfo& info);

// The answer of a restore.
struct RestoreReport {
  std::uint64_t restored = 0;
  std::vector<std::string> failed;
  BackupInfo safety;
};
Json to_json(const RestoreReport& report);

// Progress of a backup or restore (apart from the executor's).
struct Progress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
  friend bool operator==(const Progress&, const Progress&) = default;
};
using ProgressFn = std::function<void(const Progress&)>;

}  // namespace lvkw_core::backup
