// The cancel command: asks the running plan, backup or restore to stop at
// its next check. It neither looks at what runs nor waits.
#pragma once

#include "app/handler/context.hpp"

namespace lvkw_app {

// Asks the run that holds the run claim, if any, to stop (cancel_run) and
// answers null. A cancel while nothing runs reaches no later run.
ApiResult<lvkw_core::util::json::Json> cancel_apply(Context& ctx, const Args& args);

}  // namespace lvkw_app
