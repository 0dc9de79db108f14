/*
 * Turns progress reports and the outcome of a run into JSON events. The functions keep no state:
 * the caller counts the reports and passes the number in.
 */
#include "app/commands/apply_events.hpp"

#include <limits>

namespace lvkw_app {

using lvkw_core::util::json::Json;

namespace {

constexpr std::uint64_t kLongRun = 60;
constexpr std::uint64_t kLogEvery = 25;

bool thinned_label(std::string_view label) { return label.starts_with("Download ") || label.starts_with("Install "); }

}  // namespace

std::uint64_t progress_percent(std::uint64_t index, std::uint64_t count) {
  // Tested before multiplying, because an unsigned product that overflows would wrap to a wrong
  // small value. Index 1 of 3 gives 100 / 3 = 33, and 0 of 0 gives 100.
  if (count == 0 || index > std::numeric_limits<std::uint64_t>::max() / 100) return 100;
  return index * 100 / count;
}

Json progress_event(const lvkw_core::exec::Progress& progress, std::uint64_t call, std::string_view plan_id) {
  // With 200 steps a "Download " label is logged on call 25 but not on call 26, while a label with
  // another start is logged on both.
  const bool logged = progress.count <= kLongRun || !thinned_label(progress.label) || call % kLogEvery == 0;
  Json event = Json::object();
  event["bytesDone"] = nullptr;
  event["count"] = static_cast<std::uint64_t>(progress.count);
  event["index"] = static_cast<std::uint64_t>(progress.index);
  event["label"] = progress.label;
  event["log"] = logged ? Json(progress.label) : Json(nullptr);
  event["percent"] = progress_percent(progress.index, progress.count);
  event["planId"] = plan_id;
  return event;
}

Json apply_done_event(const std::optional<ApiError>& error, const std::optional<std::string>& journal_id,
                      std::string_view plan_id) {
  Json event = Json::object();
  event["error"] = error ? to_json(*error) : Json(nullptr);
  // A failed run can have a journal id too, so only "ok" tells success.
  event["journalId"] = journal_id ? Json(*journal_id) : Json(nullptr);
  event["ok"] = !error.has_value();
  event["planId"] = plan_id;
  return event;
}

}  // namespace lvkw_app
