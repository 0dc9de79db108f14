// The run_reaper_installer step: REAPER installed into its program folder
// from the staged Linux archive and, when the run took a snapshot of that
// folder first, what changed recorded for undo, or the folder put back at
// once when the installer fails.
//
// A reversible step journals two records. Before the installer runs:
// program_dir_restore, which undo can act on while a swap is under way
// (the previous folder still lies in <target>.lvkw-old). After it: the
// comparison with the snapshot (program_dir_diff); only then is the previous
// folder removed.
#pragma once

#include <atomic>
#include <filesystem>

#include "core/exec/step.hpp"
#include "core/model.hpp"
#include "core/reaper_install/install.hpp"

namespace lvkw_core::exec {

// `seams` are the installer's (tests replace the launcher and watch the copy);
// the installer watches `cancel` (null: never cancelled).
Result<plan::UndoInfo> apply_run_reaper_installer(const plan::RunReaperInstaller& step,
                                                  const std::filesystem::path& stage_dir,
                                                  const std::filesystem::path& backup_dir,
                                                  const WriteAhead& write_ahead,
                                                  const reaper_install::Seams& seams = {},
                                                  const std::atomic<bool>* cancel = nullptr);

}  // namespace lvkw_core::exec
