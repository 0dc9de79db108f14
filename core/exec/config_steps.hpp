// The steps that edit REAPER's and ReaPack's text files and the run state:
// ini_set, the two action-list steps, reapack_remote, state_record and
// state_remove. Each computes the new content and its undo record in memory,
// journals the record, then changes the copy the run's PendingWrites holds
// (written at its next flush); reapack_remote replaces its file at once.
// Internal to apply; the line helpers serve undo too.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/exec/action_list.hpp"
#include "core/exec/files.hpp"
#include "core/exec/step.hpp"
#include "core/model.hpp"
#include "core/util/ini_text.hpp"

namespace lvkw_core::exec {

class PendingWrites;


Result<plan::UndoInfo> apply_ini_set(const plan::IniSet& step, const model::Install& install,
                                     const WriteAhead& write_ahead, PendingWrites& pending);
Result<plan::UndoInfo> apply_kb_script_add(const plan::KbScriptAdd& step,
                                           const WriteAhead& write_ahead, PendingWrites& pending);
Result<plan::UndoInfo> apply_kb_script_remove(const plan::KbScriptRemove& step,
                                              const WriteAhead& write_ahead, PendingWrites& pending);
Result<plan::UndoInfo> apply_reapack_remote(const plan::ReapackRemote& step, const model::Install& install,
                                            const WriteAhead& write_ahead);
Result<plan::UndoInfo> apply_state_record(const plan::StateRecord& step, const model::Install& install,
                                          const RunMap& run_map, const WriteAhead& write_ahead,
                                          PendingWrites& pending, const Clock& clock = system_clock_now);
Result<plan::UndoInfo> apply_state_remove(const plan::StateRemove& step,
                                          const WriteAhead& write_ahead, PendingWrites& pending);

}  // namespace lvkw_core::exec
