// The commands that plan a change to a registered installation: an action on
// a list of components, updating everything that has an update, and
// installing a profile. They change nothing on disk and take no run claim;
// the plan waits in the plan store under a new id, and the answer is its
// PlanView. A command that fails stores nothing and uses no id.
#pragma once

#include "app/handler/context.hpp"

namespace lvkw_app {

// "installId", "action", "ids", "replaceForeign"?, "skipRequires"?
ApiResult<lvkw_core::util::json::Json> plan_action(Context& ctx, const Args& args);
// "installId", "includeUnknown", "replaceForeign"?, "skipRequires"?
ApiResult<lvkw_core::util::json::Json> plan_update_all(Context& ctx, const Args& args);
// "installId", "profileId", "replaceForeign"?, "skipRequires"?; the profile
// is looked up before the catalog is touched.
ApiResult<lvkw_core::util::json::Json> plan_profile(Context& ctx, const Args& args);

}  // namespace lvkw_app
