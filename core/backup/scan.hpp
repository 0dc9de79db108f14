// Finding the files of a resource folder that go into a backup.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/backup/records.hpp"

namespace lvkw_core::backup {

struct Scan {
  std::vector<Entry> entries;  // sorted by `rel`, byte order
  std::uint64_t skipped = 0;   // folders that failed to list, entries whose information failed
};

// The path the scan leaves out: the backup folder when it lies strictly
// inside the resource folder (canonical paths compared), expressed under the
// resource folder as given. None when it lies elsewhere, is the resource
// folder itself, or either path does not resolve.
std::optional<std::filesystem::path> exclusion(const std::filesystem::path& resource_dir,
                                               const std::filesystem::path& root);

// Walks the resource folder (itself opened following links, every folder
// below never through a link). Passed over without counting: the top-level
// "LV-Kestrelwarden" folder (ASCII case ignored), links, the excluded path,
// regular files ending in ".part", and anything but files and folders.
Scan scan(const std::filesystem::path& resource_dir, const std::optional<std::filesystem::path>& excluded);

}  // namespace lvkw_core::backup
