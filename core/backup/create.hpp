// Making a backup archive of one installation's resource folder.
#pragma once

#include <atomic>
#include <filesystem>
#include <string_view>

#include "core/backup/records.hpp"
#include "core/error.hpp"
#include "core/model.hpp"

namespace lvkw_core::backup {

// Writes "<time>_<slug>[_before-restore][-n].zip" into `root` through a
// ".part" file (0600, locked while written; ".part" files of creates that
// are gone are removed first), registers its size and SHA-256 in `register_path`
// (under the register's lock, so creates at once keep each other's entries)
// and returns its description. Reads `cancel` (null: never cancelled) before
// each file and within large ones, never writes it. `progress` gets one
// record per file written.
//
// Errors: NotFound "folder {}" (no resource folder); Io for the backup
// folder, the ".part", a file that fails while read, the final path;
// Parse "zip" / "manifest"; Cancelled "cancelled"; Other "backup written but
// not readable", or the error of hashing or saving the register. A failed
// create leaves nothing behind: before the rename the ".part" is removed,
// after it the archive itself, until it is registered.
//
// Holds the installation's run lock throughout (exec::take_run_lock), so that
// no plan run or undo of any process changes the files while they are read:
// Other "another change is being applied to this installation" while one
// does, before anything is written.
Result<BackupInfo> create(const model::Install& install, const std::filesystem::path& root,
                          const std::filesystem::path& register_path, std::string_view kind, const ProgressFn& progress,
                          const std::atomic<bool>* cancel = nullptr);

// create for a caller that holds the run lock already (a restore's safety
// backup): the same work without taking it.
Result<BackupInfo> create_while_locked(const model::Install& install, const std::filesystem::path& root,
                                       const std::filesystem::path& register_path, std::string_view kind,
                                       const ProgressFn& progress, const std::atomic<bool>* cancel = nullptr);

}  // namespace lvkw_core::backup
