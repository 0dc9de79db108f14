// The cancel command: asks the running plan, backup or restore to stop at
// its next check. It neither looks at what runs nor waits.
#pragma once

#include "app/dispatch/context.hpp"

namespace lvkw_app {

// Stores true into the process-wide cancel flag (sequentially consistent)
// and answers null. Only a starting run, backup or restore clears the flag.
ApiResult<lvkw_core::util::json::Json> cancel_apply(Context& ctx, const Args& args);

}  // namespace lvkw_app
