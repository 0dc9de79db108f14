// Restoring a backup archive into the installation it was made of.
#pragma once

#include <atomic>
#include <filesystem>
#include <string_view>

#include "core/backup/records.hpp"
#include "core/backup/restore_copy.hpp"
#include "core/error.hpp"
#include "core/model.hpp"

namespace lvkw_core::backup {

// Restores the archive `name` of `root` into the installation's resource
// folder. Works on a private copy "restore-tmp/restore-<pid>.zip" (0600,
// hashed while copied, removed on every way out; copies of processes that no
// longer exist are removed first). Before anything in the resource folder
// changes, in this order:
//   Unsupported "invalid backup name"; NotFound "backup {name}" (no such
//   file, or no readable manifest); Io for the copy's folder, the archive
//   or the copy; Unsupported "this backup belongs to another installation";
//   Unsupported "this backup file was changed after the manager made it
//   (checksum mismatch); it is not restored" (a registered archive whose
//   size or SHA-256 differ); Unsupported "this archive was not made by this
//   manager on this computer; confirm that you trust it to restore it"
//   (unregistered and `trust_unverified` false); ReaperRunning "pid {}"
//   (only with a program folder); the safety backup's error (kind
//   "pre_restore"); Parse "zip" or Io when the copy does not open as ZIP.
// Then extract_entries: refused or failing entries are lines of `failed`;
// Cancelled "cancelled" and Parse "zip" end it with the files so far in
// place and the safety archive kept. `cancel` (null: never cancelled) is
// read while copying, during the safety backup and between entries.
//
// Holds the installation's run lock from the safety backup to the end
// (exec::take_run_lock): while a plan run or undo of any process holds it,
// Other "another change is being applied to this installation", after the
// checks above and before the safety backup.
Result<RestoreReport> restore(const model::Install& install, const std::filesystem::path& root,
                              const std::filesystem::path& register_path, std::string_view name, bool trust_unverified,
                              const ProgressFn& progress, const std::atomic<bool>* cancel = nullptr);

}  // namespace lvkw_core::backup
