// The guard of the folder button: only a folder inside one of the folders
// this application manages may be shown in the file manager.
#pragma once

#include <filesystem>
#include <vector>

namespace lvkw_app {

// True when `canonical_path` (already resolved) lies inside one of `managed`,
// a folder counting as inside itself. Each managed folder is resolved in turn
// and taken as stored when that fails (a resource folder that is gone).
// Paths are compared by whole components, so "<data>-old" is not inside
// "<data>", and "." and empty elements are ignored on both sides.
bool revealable_dir(const std::filesystem::path& canonical_path, const std::vector<std::filesystem::path>& managed);

}  // namespace lvkw_app
