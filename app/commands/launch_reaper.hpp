// Starting REAPER from a registered installation. REAPER lives on without
// us: the command answers as soon as it has started, never waits for it and
// does not ask whether it already runs.
#pragma once

#include "app/handler/context.hpp"

namespace lvkw_app {

// "installId" -> null. The macOS bundle goes to the desktop opener; any
// other platform's executable starts as our child with no arguments, the
// program folder as working folder, our terminal and a cleaned environment.
ApiResult<lvkw_core::util::json::Json> launch_reaper(Context& ctx, const Args& args);

}  // namespace lvkw_app
