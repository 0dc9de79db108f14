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

#include "core/exec/apply.hpp"
#include "core/exec/files.hpp"
#include "core/util/ini_text.hpp"

namespace lvkw_core::exec {

class PendingWrites;

// The action list every action step edits, whatever the step names.
std::filesystem::path kb_path(const model::Install& install);

// A shared text file as lines, with its line end and encoding.
struct TextLines {
  std::vector<std::string> lines;
  std::string eol;
  bool latin1 = false;
};
TextLines cut_lines(const util::ini_text::SharedText& text);

// The action list as lines; a missing file has none.
Result<TextLines> read_kb(const model::Install& install);
// The bytes to write for the action list's lines.
std::string kb_bytes(const TextLines& kb);

// The lines joined with `eol`, then one more `eol` unless the joined text is
// empty.
std::string join_lines(const std::vector<std::string>& lines, std::string_view eol);

// Whether `text` holds CR, LF or NUL: a line break would let a value add a
// line of its own to a file REAPER reads line by line.
bool breaks_line(std::string_view text);

// The action line kb_script_add writes: SCR 4 <section> <command id>
// "Custom: <file name>" "<script>".
std::string kb_action_line(std::uint32_t section_id, std::string_view command_id, std::string_view script);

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
