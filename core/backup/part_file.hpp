// The temporary archive of a create ("<name>.zip.part") and what a killed
// create leaves of it. A create holds an exclusive flock on its ".part" from
// creation to rename; the kernel drops that lock when the process ends, so a
// ".part" nobody holds belongs to a create that is gone.
#pragma once

#include <filesystem>

#include "core/error.hpp"
#include "core/util/unique_fd.hpp"

namespace lvkw_core::backup {

// Creates `path` (0600, never through a link, failing when it exists) for
// reading and writing and locks it. The lock lasts while any duplicate of
// the descriptor stays open.
Result<util::UniqueFd> create_part(const std::filesystem::path& path);

// Removes the ".part" archives in `root` (names as create gives them) that
// no create holds. An empty one is left: it may be one that was just made
// and is not locked yet.
void remove_dead_parts(const std::filesystem::path& root);

}  // namespace lvkw_core::backup
