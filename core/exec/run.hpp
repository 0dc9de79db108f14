// A plan run: one plan applied to one installation, step by step, on the
// caller's thread, with a journal that always lists every change made so far.
//
// The run, in order:
//  1. Refuse when REAPER runs from the installation's program folder.
//     Take the installation's run lock and open its work folders, never
//     through a link (WorkDirs): both are held until the run ends. A
//     missing resource folder ends the run here (Io, ENOENT), unless the
//     plan sets up a new installation (ResourceFolder::Create).
//  2. Name the run (UTC time to the millisecond, process id, JOURNAL_SEQ),
//     create stage/<id>, report the id, and write the journal once with no
//     steps and `undone` true, so that a run killed before its first change
//     leaves a journal nothing can undo. Leftover stage folders of killed
//     runs (named like run ids) are removed.
//  3. Prefetch the downloads when there are several.
//  4. Per step: the cancel flag, then REAPER for the kinds that edit REAPER's files,
//     then the progress report, then the step. A journalled step's record is
//     appended to the run's record log (write-ahead, journal_log.hpp) before
//     its change and taken out again when the change fails. Edits of the
//     action list, INI files, the run state and the registry are held in
//     memory (pending.hpp) and written once: before a step that touches one
//     of those files otherwise, and when the run ends or stops.
//  5. Write what is held, write the journal whole and complete (the log then
//     goes), remove the stage folder, prune the backups of older runs, report
//     "Done".
// A run that stops early (cancel, REAPER, failed step) writes what is held,
// writes its journal whole (`undone` true when it lists nothing), removes
// its stage folder and ends with the reason, or with the failure of a held
// file that could not be written. A failed journal write ends the run at
// once with its Io and leaves the stage folder.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/exec/apply.hpp"
#include "core/exec/files.hpp"
#include "core/exec/prefetch.hpp"
#include "core/exec/progress.hpp"
#include "core/exec/work_dirs.hpp"
#include "core/model.hpp"
#include "core/net/net.hpp"
#include "core/plan/journal.hpp"
#include "core/plan/plan.hpp"

namespace lvkw_core::exec {

using JournalIdFn = std::function<void(std::string_view run_id)>;

// Runs that got past the first REAPER check in this process; the low 8 bits
// end each run id.
inline std::atomic<std::uint64_t> JOURNAL_SEQ{0};

// "YYYYMMDD-HHMMSS-mmm-pppp-ss" of a clock reading, a process id and a
// sequence number.
std::string make_run_id(std::chrono::system_clock::time_point now, std::uint32_t pid, std::uint64_t seq);

// Applies the plan. `progress` and `on_journal_id` are called on this thread;
// `keep_backups` older runs keep their backup folders; `cancel` is the run's
// own cancel flag (null: never cancelled), read and never written;
// `resource` says whether the installation's resource folder may be made (a
// new installation) or must be there. Returns the final journal, or why the
// run did not finish.
Result<plan::Journal> execute(const plan::Plan& plan, const model::Install& install, const net::Fetcher& fetcher,
                              const ProgressFn& progress, const JournalIdFn& on_journal_id, std::uint32_t keep_backups,
                              const std::atomic<bool>* cancel, ResourceFolder resource = ResourceFolder::MustExist);

// What execute takes from the outside world, replaceable for tests and the
// robustness harness. An empty member means the real one.
struct RunSeams {
  Applier apply;  // exec::apply
  Clock clock;    // the system clock
  Spawner spawn;  // the prefetch's threads
  // Told after every successful journal write (the whole file, or a record
  // appended to the log), with the journal as it then stands.
  std::function<void(const plan::Journal&)> journal_written;
};

Result<plan::Journal> execute_with(const RunSeams& seams, const plan::Plan& plan, const model::Install& install,
                                   const net::Fetcher& fetcher, const ProgressFn& progress,
                                   const JournalIdFn& on_journal_id, std::uint32_t keep_backups,
                                   const std::atomic<bool>* cancel,
                                   ResourceFolder resource = ResourceFolder::MustExist);

}  // namespace lvkw_core::exec
