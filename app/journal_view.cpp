/*
 * Turns run journals into JSON rows and decides which one offers undo. Both the listing and the
 * single check take that decision from undoable_journal().
 */
#include "app/journal_view.hpp"

#include "core/exec/journals.hpp"

namespace lvkw_app {

using lvkw_core::plan::Journal;
using lvkw_core::util::json::Json;

Json journal_view(const Journal& journal, bool can_undo) {
  Json view = Json::object();
  view["canUndo"] = can_undo;
  view["complete"] = journal.complete;
  view["id"] = journal.id;
  view["installId"] = journal.install_id;
  view["steps"] = static_cast<std::uint64_t>(journal.applied.size());
  view["time"] = journal.time;
  view["title"] = journal.title;
  view["undone"] = journal.undone;
  return view;
}

Json journal_views(const std::vector<Journal>& newest_first) {
  const Journal* offered = lvkw_core::exec::undoable_journal(newest_first);
  Json list = Json::array();
  // Compares addresses, not ids, so at most one row is marked. The loop must keep its reference: a
  // copy would never match. With nothing to undo, `offered` is null and no row matches.
  for (const Journal& journal : newest_first) list.push_back(journal_view(journal, &journal == offered));
  return list;
}

bool can_undo(const lvkw_core::model::Install& install, std::string_view journal_id) {
  const auto journals = lvkw_core::exec::list_journals(install);
  const Journal* offered = lvkw_core::exec::undoable_journal(journals);
  return offered != nullptr && offered->id == journal_id;
}

}  // namespace lvkw_app
