// The command "approve_plan_hosts" (synchronous, argument `planId`): approves
// the download hosts of a stored plan and answers its view again.
#pragma once

#include "app/handler/context.hpp"

namespace lvkw_app {

ApiResult<lvkw_core::util::json::Json> approve_plan_hosts(Context& ctx, const Args& args);

}  // namespace lvkw_app
