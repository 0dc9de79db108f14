// The executor's work folders in one installation: the application folder
// LV-Kestrelwarden with its stage, backup and journal roots, opened without
// ever following a symbolic link, and the run lock that lets one change at
// a time reach an installation, whichever process makes it.
//
// A root that is a link (or an application folder that is one) would let
// the stage clean-up and the pruning delete, and a run write, inside a folder
// of the user's. Such a root ends a run or an undo before it does anything,
// with Io naming it (ELOOP). Everything the clean-up and the pruning delete
// is reached from these descriptors and named like a run id.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/util/unique_fd.hpp"

namespace lvkw_core::exec {

// What opening does with a root that does not exist yet.
enum class MissingRoots { Create, Leave };

// What opening does with a resource folder that does not exist: only the
// run that sets up a new installation makes it. For any other a missing
// resource folder is an installation that is not reachable (an unplugged
// drive), and making it anew would write in the wrong place.
enum class ResourceFolder { MustExist, Create };

// The work folders of one installation, held open for a run or an undo
// together with the run lock; closing them releases the lock.
class WorkDirs {
 public:
  // Opens the resource folder (following a link there: that folder is the
  // user's choice), creating it when missing only with
  // ResourceFolder::Create, opens or creates LV-Kestrelwarden inside it
  // without following a link, takes the run lock, then opens the stage,
  // backup and journal roots the same way, creating the missing ones with
  // MissingRoots::Create. Fails at once, without waiting, with Other
  // "another change is being applied to this installation" while another
  // run or undo holds the lock; with Io naming the folder or the lock file
  // that is a link (ELOOP), not a folder, missing (a resource folder with
  // ResourceFolder::MustExist: ENOENT), or cannot be opened or made.
  static Result<WorkDirs> open(const std::filesystem::path& resource_dir, MissingRoots missing,
                               ResourceFolder resource = ResourceFolder::MustExist);

  // Creates stage/<run_id> (an existing folder is fine); its path.
  Result<std::filesystem::path> make_stage(std::string_view run_id) const;

  // Removes stage/<run_id> with everything in it; failures are ignored.
  void remove_stage(std::string_view run_id) const;

  // Removes what killed runs left in the stage root: every entry named like
  // a run id, other than `current`. Other names stay; failures are ignored.
  void remove_stale_stages(std::string_view current) const;

 private:
  WorkDirs() = default;

  std::filesystem::path stage_path_;
  util::UniqueFd lock_;
  util::UniqueFd stage_;  // not open when missing and left so
};

// The run lock alone, for work that reads or replaces the installation's
// files outside a run (making or restoring a backup): held, no run or undo
// changes them meanwhile, in whatever process, and none of those starts.
// Opens or creates LV-Kestrelwarden in the resource folder as WorkDirs::open
// does, but never makes the resource folder: when it is missing there is
// nothing to guard and the descriptor is not open; so too when the folder is
// read-only to us (no change of ours can reach it then). Fails like
// WorkDirs::open while the lock is held.
Result<util::UniqueFd> take_run_lock(const std::filesystem::path& resource_dir);

// The root `name` (kStageDirName, kBackupDirName or kJournalDirName) of the
// installation, opened as WorkDirs::open does but without creating anything
// and without the lock: a descriptor that is not open when the root or the
// application folder is missing.
Result<util::UniqueFd> open_work_root(const std::filesystem::path& resource_dir, std::string_view name);

// The subfolders (not links) of the root open as `root_fd` whose names are
// run ids, newest first.
std::vector<std::string> run_folders(int root_fd);

}  // namespace lvkw_core::exec
