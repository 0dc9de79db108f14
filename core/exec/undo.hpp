// Undo of the newest run of an installation: its journal's records replayed
// newest first, each one reverted only where its target still stands as the
// run left it. A target already back in its state from before the run
// counts as reverted without a write, so an undo that was interrupted, or a
// record journalled for a change that never happened, is finished safely.
// Undo acts only on paths it derives itself from the installation and the
// journal's id, and writes no text holding a line break into a shared file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/model.hpp"
#include "core/plan/journal.hpp"
#include "core/util/json.hpp"

namespace lvkw_core::exec {

struct UndoReport {
  std::uint64_t reverted = 0;
  std::vector<std::string> skipped;  // one text per record left alone or failed, newest first
  friend bool operator==(const UndoReport&, const UndoReport&) = default;
};

// {"reverted": n, "skipped": [...]}
util::json::Json to_json(const UndoReport& report);

// What one record came to.
enum class UndoOutcome { Reverted, LeftAlone };

struct UndoOne {
  UndoOutcome outcome = UndoOutcome::Reverted;
  // A program-folder record: the paths it left alone.
  std::vector<std::string> left;
  // Left alone because no later undo could apply it either (a path refused
  // as unsafe or behind a link, a text that would break a line, a registry
  // of another schema): the reason, shown after the step's label.
  std::string refused;
};

// Reverts one record of the journal `journal_id` of `install`.
Result<UndoOne> undo_one(const plan::UndoInfo& record, const model::Install& install, std::string_view journal_id);

// Called after each record has been handled (the robustness harness stops
// the process there).
using AfterRecord = std::function<void(std::size_t handled)>;

// Undoes `journal` (as listed by list_journals) in `install` and, when no
// record failed, marks it undone; the journal is written back either way.
// A file changed since the run stays, and so do the state record, the action
// lines and the registry entry that name it. A record no later undo could
// apply is left alone with its reason and does not count as failed.
// Refused before any change: Other "journal already undone", Unsupported
// "backup of this change was pruned", Unsupported "journal id does not match
// its file" (not trusted); then, with the installation's run lock taken and
// its work folders checked (WorkDirs: Other "another change is being applied
// to this installation", Io for a linked work folder), ReaperRunning
// "pid {}", Unsupported "only the most recent change can be undone" (another
// journal of the listing is its undoable_journal, or a pruned one not undone
// stands before this one). The lock is held until the undo ends.
Result<UndoReport> undo(plan::Journal& journal, const model::Install& install,
                        const AfterRecord& after_record = nullptr);

}  // namespace lvkw_core::exec
