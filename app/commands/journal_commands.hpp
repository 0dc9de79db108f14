// The journals of an installation as the interface lists them, and the undo
// of one of them under the run claim.
#pragma once

#include "app/handler/context.hpp"

namespace lvkw_app {

// "installId" -> the JournalViews, newest first; [] when there are none.
ApiResult<lvkw_core::util::json::Json> list_journals(Context& ctx, const Args& args);
// "installId", "journalId" -> the UndoReport ({"reverted", "skipped"}).
ApiResult<lvkw_core::util::json::Json> undo_journal(Context& ctx, const Args& args);

}  // namespace lvkw_app
