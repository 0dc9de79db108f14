// One step of a plan applied to one installation, returning what undoes it.
//
// Journalled kinds (all but download and extract) run in three phases:
// prepare (backup copy or previous value read, undo record computed from the
// state before the change), write_ahead(record), then the change. Every
// record is harmless against the state before the change, so a record whose
// change never happened undoes nothing. When write_ahead fails, apply
// returns its error at once and changes nothing.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "core/error.hpp"
#include "core/exec/step.hpp"
#include "core/model.hpp"
#include "core/net/net.hpp"
#include "core/plan/journal.hpp"
#include "core/plan/plan.hpp"

namespace lvkw_core::exec {

// Performs `step`. Downloads and unpacked archives stay in `stage_dir`;
// copies of replaced or removed files go to `backup_dir`/files/<target>.
// Returns the final undo record (none for download and extract), or the
// step's error; what was done before a failure stays done. Edits of the
// action list, INI files, the run state and the registry go into `pending`
// (the run flushes it); without one they are written before apply returns.
// Downloads and the installer watch `cancel` (null: never cancelled).
Result<plan::UndoInfo> apply(const plan::Step& step, const model::Install& install, const net::Fetcher& fetcher,
                             const std::filesystem::path& stage_dir, const std::filesystem::path& backup_dir,
                             RunMap& run_map, const WriteAhead& write_ahead, PendingWrites* pending = nullptr,
                             const std::atomic<bool>* cancel = nullptr);

// apply's shape, so that a run can be given another applier (tests).
using Applier = std::function<Result<plan::UndoInfo>(
    const plan::Step&, const model::Install&, const net::Fetcher&, const std::filesystem::path& stage_dir,
    const std::filesystem::path& backup_dir, RunMap&, const WriteAhead&, PendingWrites*, const std::atomic<bool>*)>;

}  // namespace lvkw_core::exec
