// Listing and deleting the backups in the backup folder.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "core/backup/records.hpp"
#include "core/error.hpp"

namespace lvkw_core::backup {

// The backups of one installation: regular files (links not followed) with
// a backup name and a readable manifest of that installation, newest first
// (`created`, then `id`, both descending). A folder that cannot be listed
// gives nothing. Never fails.
std::vector<BackupInfo> list(const std::filesystem::path& root, const std::filesystem::path& register_path,
                             std::string_view install_id);

// Deletes the backup `name` and its register entry (the register is saved
// only when it had one). Unsupported "invalid backup name", NotFound
// "backup {}" when there is no archive with a readable manifest, Io for a
// failed removal or register save.
Result<void> delete_(const std::filesystem::path& root, const std::filesystem::path& register_path,
                     std::string_view name);

}  // namespace lvkw_core::backup
