// Applying a stored plan: a dry run answered at once, or a real run of the
// executor under the run claim, with a "progress" event per progress report,
// "apply_done" at the end, and the registration of a new installation.
#pragma once

#include <string_view>

#include "app/handler/context.hpp"

namespace lvkw_app {

// What a new installation's registration failure writes to standard error.
inline constexpr std::string_view kRegisterFailedText = "lvkw: could not register installation for undo: {}\n";

// "planId", "dryRun" -> the JournalView of the run (or of the dry run).
ApiResult<lvkw_core::util::json::Json> apply_plan(Context& ctx, const Args& args);

}  // namespace lvkw_app
