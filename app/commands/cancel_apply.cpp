/*
 * Delegates to cancel_run and answers null without telling whether a run was there.
 */
#include "app/commands/cancel_apply.hpp"

#include "app/shared.hpp"

namespace lvkw_app {

ApiResult<lvkw_core::util::json::Json> cancel_apply(Context& ctx, const Args&) {
  cancel_run(ctx.state);
  return lvkw_core::util::json::Json(nullptr);
}

}  // namespace lvkw_app
