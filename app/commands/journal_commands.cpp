#include "app/commands/journal_commands.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "app/install_lookup.hpp"
#include "app/journal_view.hpp"
#include "core/exec/journals.hpp"
#include "core/exec/undo.hpp"

namespace lvkw_app {

namespace exec = lvkw_core::exec;
using lvkw_core::plan::Journal;
using lvkw_core::util::json::Json;

ApiResult<Json> list_journals(Context&, const Args& args) {
  auto install = find_install(args.get<std::string>("installId"));
  if (!install) return std::unexpected(std::move(install.error()));
  return journal_views(exec::list_journals(*install));
}

ApiResult<Json> undo_journal(Context& ctx, const Args& args) {
  auto install = find_install(args.get<std::string>("installId"));
  if (!install) return std::unexpected(std::move(install.error()));
  auto claim = claim_run(ctx.state, install->id, kPlanBusyText);
  if (!claim) return std::unexpected(std::move(claim.error()));

  const std::string& journal_id = args.get<std::string>("journalId");
  auto report = from_task(ctx.runtime.run_blocking([&]() -> ApiResult<exec::UndoReport> {
    auto journals = exec::list_journals(*install);
    const auto same_id = [&](const Journal& j) { return j.id == journal_id; };
    // A copy under another file name may carry a real journal's id: the
    // journal in its own file is the one meant.
    auto found = std::ranges::find_if(journals, [&](const Journal& j) { return j.trusted && same_id(j); });
    if (found == journals.end()) found = std::ranges::find_if(journals, same_id);
    if (found == journals.end()) return std::unexpected(ApiError::not_found("journal"));
    // Nothing cancels an undo: the claim's cancel request is not passed on.
    auto undone = exec::undo(*found, *install);
    if (!undone) return std::unexpected(ApiError::from(undone.error()));
    return std::move(*undone);
  }));
  claim->release();

  if (!report) return std::unexpected(std::move(report.error()));
  return exec::to_json(*report);
}

}  // namespace lvkw_app
