/*
 * Hands the shared state and the plan id to the overload taking these two and returns its result
 * unchanged.
 */
#include "app/commands/approve_plan_hosts.hpp"

#include <string>

#include "app/plans/plan_store.hpp"

namespace lvkw_app {

ApiResult<lvkw_core::util::json::Json> approve_plan_hosts(Context& ctx, const Args& args) {
  return approve_plan_hosts(ctx.state, args.get<std::string>("planId"));
}

}  // namespace lvkw_app
