// Undo of the newest run of an installation: its journal's records replayed
// newest first, each one reverted only where its target still stands as the
// run left it. A target already back in its state from before the run
// counts as reverted without a write, so an undo that was interrupted, or a
// record journalled for a change that never happened, is finished safely.
// Undo acts only on paths it derives itself from the installation and the
// journal's id, and writes no text holding a line break into a shared file.
#pragma once

#include <atomic>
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
  // Stopped by its cancel flag between two records: the journal stays undoable, and
  // the next undo finishes it.
  bool cancelled = false;
  friend bool operator==(const UndoReport&, const UndoReport&) = default;
};

// {"reverted": n, "skipped": [...]}, and "cancelled": true when it was.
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

class PendingWrites;

// Reverts one record of the journal `journal_id` of `install`. Edits of the
// action list, INI files, the run state and the registry go into `pending`
// (its owner flushes it); without one they are written before it returns.
Result<UndoOne> undo_one(const plan::UndoInfo& record, const model::Install& install, std::string_view journal_id,
                         PendingWrites* pending = nullptr);

// Told after each record has been handled: records done, records in all.
using UndoProgressFn = std::function<void(std::size_t done, std::size_t total)>;

// Undoes `journal` (as listed by list_journals) in `install` and, when no
// record failed and it was not cancelled, marks it undone; the journal is
// written back either way. A file changed since the run stays, and so do the
// state record, the action lines and the registry entry that name it. A
// record no later undo could apply is left alone with its reason and does
// not count as failed. Edits of the shared files are held and written once
// (pending.hpp), before the journal is. `cancel` (null: never cancelled) is
// read before each record: a cancelled undo writes what it did, reports it
// with `cancelled` set and leaves the journal undoable.
// Refused before any change: Other "journal already undone", Unsupported
// "backup of this change was pruned", Unsupported "journal id does not match
// its file" (not trusted); then, with the installation's run lock taken and
// its work folders checked (WorkDirs: Other "another change is being applied
// to this installation", Io for a linked work folder), ReaperRunning
// "pid {}", Unsupported "only the most recent change can be undone" (another
// journal of the listing is its undoable_journal, or a pruned one not undone
// stands before this one). The lock is held until the undo ends.
Result<UndoReport> undo(plan::Journal& journal, const model::Install& install, const UndoProgressFn& progress = nullptr,
                        const std::atomic<bool>* cancel = nullptr);

}  // namespace lvkw_core::exec
