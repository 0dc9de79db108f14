// The steps that move files: download into the stage folder, place_file
// from it into the installation, remove_file out of it. Internal to apply.
#pragma once

#include "core/exec/step.hpp"
#include "core/model.hpp"
#include "core/net/net.hpp"

namespace lvkw_core::exec {

// Fetches (watching `cancel`; null: never cancelled), verifies and writes the
// body to the stage name.
Result<plan::UndoInfo> apply_download(const plan::Download& step, const net::Fetcher& fetcher,
                                      const std::filesystem::path& stage_dir, const std::atomic<bool>* cancel);

// delete_new, or restore_backup after copying the file it replaces.
Result<plan::UndoInfo> apply_place_file(const plan::PlaceFile& step, const model::Install& install,
                                        const std::filesystem::path& stage_dir,
                                        const std::filesystem::path& backup_dir, RunMap& run_map,
                                        const WriteAhead& write_ahead);

// none when there is nothing to remove, else restore_backup after the copy.
Result<plan::UndoInfo> apply_remove_file(const plan::RemoveFile& step, const model::Install& install,
                                         const std::filesystem::path& backup_dir, const WriteAhead& write_ahead);

}  // namespace lvkw_core::exec
