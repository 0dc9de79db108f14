// Whole-file replacement: write a sibling temporary file, flush it, rename it
// over the target, flush the folder. A crash leaves either the old file or
// the new one, never a torn one. Each writer names its own temporary file.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/error.hpp"

namespace lvkw_core::util {

struct AtomicWrite {
  // The sibling temporary path (same folder as the target). A leftover file
  // of that name is removed first, never following a link.
  std::filesystem::path temp;
  // Permission bits of a new file (the umask applies).
  mode_t mode = 0666;
  // Keep the permission bits of the file being replaced, when there is one.
  bool keep_mode = false;
  // Exactly these permission bits (set with fchmod, so the umask does not
  // apply); wins over keep_mode.
  std::optional<mode_t> exact_mode = std::nullopt;
  // Flush the file and the folder. Off only for scratch files that are thrown
  // away after a crash anyway.
  bool sync = true;
};

Result<void> write_atomic(const std::filesystem::path& target, std::string_view content, const AtomicWrite& how);

// The two halves of write_atomic, for a writer that acts between them.
// write_temp creates, fills and flushes `how.temp` (removing it again on
// failure); commit_temp renames it over the target and flushes the folder
// (removing the temporary when the rename fails).
Result<void> write_temp(const std::filesystem::path& target, std::string_view content, const AtomicWrite& how);
Result<void> commit_temp(const std::filesystem::path& target, const AtomicWrite& how);

// Writes all of `content` to `fd`, retrying short writes; Io naming `path`.
Result<void> write_all(int fd, std::string_view content, const std::filesystem::path& path);

// Flushes a folder so that a rename inside it survives a crash. Best effort.
void sync_dir(const std::filesystem::path& dir);

}  // namespace lvkw_core::util
