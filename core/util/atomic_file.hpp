// Whole-file replacement: write a sibling temporary file, flush it, rename it
// over the target, flush the folder. A crash leaves either the old file or
// the new one, never a torn one. Each writer names its own temporary file.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/error.hpp"

namespace lvkw_core::util {

// Counts the writer temporaries of this process; each takes the next value,
// so that two writes of one process never share a temporary name.
inline std::atomic<std::uint64_t> TEMP_SEQ{0};

// A temporary name of one writer's own: `base` followed by "-<pid>-<n>" with
// the next TEMP_SEQ (or `n`), so that no other writer, in this process or
// another, opens, truncates or renames the same file.
std::filesystem::path writer_temp(const std::filesystem::path& base);
std::filesystem::path writer_temp(const std::filesystem::path& base, std::uint64_t n);

// Removes what writer_temp named after `base` for processes that are gone (a
// write killed part-way). A link of that name is removed, never followed.
void remove_dead_temps(const std::filesystem::path& base);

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
