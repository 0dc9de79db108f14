// The interface's rows of run journals (JournalView) and the one journal of
// an installation that may be undone. The choice is the executor's own
// (exec::undoable_journal), so the row that offers undo and the undo that
// refuses can never disagree.
//
// Thread safety: any thread; can_undo and journal_list read the journal
// folder.
#pragma once

#include <string_view>
#include <vector>

#include "core/model.hpp"
#include "core/plan/journal.hpp"
#include "core/util/json.hpp"

namespace lvkw_app {

// Keys canUndo, complete, id, installId, steps (applied records), time,
// title, undone.
lvkw_core::util::json::Json journal_view(const lvkw_core::plan::Journal& journal, bool can_undo);

// The views of a listing (newest first), canUndo set on its undoable journal
// only.
lvkw_core::util::json::Json journal_views(const std::vector<lvkw_core::plan::Journal>& newest_first);

// True when the installation's journals, listed afresh, offer `journal_id`
// for undo.
bool can_undo(const lvkw_core::model::Install& install, std::string_view journal_id);

}  // namespace lvkw_app
