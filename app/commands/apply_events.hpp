// The two events of a plan run: one "progress" per progress report of the
// executor and one "apply_done" at the end of every apply that started.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/api_error.hpp"
#include "core/exec/progress.hpp"
#include "core/util/json.hpp"

namespace lvkw_app {

// index * 100 / count rounded down; 100 when count is 0 or the product does
// not fit in 64 bits.
std::uint64_t progress_percent(std::uint64_t index, std::uint64_t count);

// The ProgressEvent of the `call`-th report of a run (counting from 1, every
// label counts): keys bytesDone (null), count, index, label, log, percent,
// planId. A long run (more than 60 steps) keeps its log short: its
// "Download " and "Install " labels are logged only on every 25th call.
lvkw_core::util::json::Json progress_event(const lvkw_core::exec::Progress& progress, std::uint64_t call,
                                           std::string_view plan_id);

// The ApplyDoneEvent: keys error, journalId, ok (no error), planId.
lvkw_core::util::json::Json apply_done_event(const std::optional<ApiError>& error,
                                             const std::optional<std::string>& journal_id, std::string_view plan_id);

}  // namespace lvkw_app
