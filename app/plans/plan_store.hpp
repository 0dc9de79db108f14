// The plans waiting under their ids ("p1", "p2", ...) in the shared state:
// storing a finished plan, and approving the download hosts of a stored one.
//
// Thread safety: any thread. The state lock is held only to take an id, to
// insert or to copy a plan; views are built and files touched without it.
#pragma once

#include <string_view>

#include "app/api_error.hpp"
#include "app/shared.hpp"
#include "core/model.hpp"
#include "core/plan/plan.hpp"
#include "core/util/json.hpp"

namespace lvkw_app {

// Stores the plan under the next id and answers its PlanView. An entry of
// the same id is replaced.
lvkw_core::util::json::Json remember(Shared& shared, lvkw_core::plan::Plan plan, lvkw_core::model::Install install,
                                     bool new_install);

// Approves the plan's hosts that are not allowed yet, in their valid_host
// form (IP addresses, local names and the empty host are skipped, so such a
// plan stays blocked), saves them in repos.json, sorted and unique, and
// answers the plan's view. Refusals: not_found "plan not found"; the store's
// error when repos.json cannot be read or saved, the hosts then staying
// allowed for the rest of the run.
ApiResult<lvkw_core::util::json::Json> approve_plan_hosts(Shared& shared, std::string_view plan_id);

}  // namespace lvkw_app
