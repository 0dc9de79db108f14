// Where backups live and the checksum register that tells archives made
// here from archives copied in: "backups.json", archive path text -> size
// and SHA-256.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/backup/records.hpp"
#include "core/error.hpp"

namespace lvkw_core::backup {

// The backup folder: the `backupDir` setting trimmed of white space, or the
// data folder's "backups" when that leaves nothing. Fails only when the
// data folder itself is unusable.
Result<std::filesystem::path> root(std::string_view backup_dir);

// The register key of an archive: its path as text (invalid UTF-8 as U+FFFD).
std::string reg_key(const std::filesystem::path& path);

// The register; empty when the file is missing, no regular file, unreadable
// or refused by the strict reader. Never blocks, never fails.
Register reg_load(const std::filesystem::path& register_path);

// Writes the register whole (sorted keys, two-space JSON) through
// "<name>.json.tmp". A regular register file that does not read as a
// register is first moved aside as "<name>.unreadable-<stamp>", never
// dropped. Io names the parent folder, the temporary or the register;
// Parse "backups.json" when the JSON cannot be written.
Result<void> reg_save(const std::filesystem::path& register_path, const Register& reg);

// Changes the register under its lock ("<register>.lock" beside it, held
// with flock): loads it afresh, lets `change` edit it and saves it when
// `change` answers true. So two writers at once, in one process or two,
// never drop each other's entries. Io for the lock file; reg_save's errors.
Result<void> reg_update(const std::filesystem::path& register_path, const std::function<bool(Register&)>& change);

// The SHA-256 of a regular file as 64 lower-case hex digits; Io naming it.
// Reads `cancel` (null: never cancelled) every few MB: Cancelled "cancelled".
Result<std::string> file_sha256(const std::filesystem::path& path, const std::atomic<bool>* cancel);

// The archive as listed: id from its file name, size on disk (0 when
// unknown), the manifest's fields, verified when the register knows this
// path with this size.
BackupInfo info_of(const std::filesystem::path& path, const Manifest& manifest, const Register& reg);

}  // namespace lvkw_core::backup
