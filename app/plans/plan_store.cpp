/*
 * Keeps finished plans in the shared state under an id and lets a stored plan's download hosts be
 * approved. remember hands out the id by which approve_plan_hosts later finds the plan. Both take
 * the state lock in short steps and work on their own data in between.
 */
#include "app/plans/plan_store.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/plans/plan_view.hpp"
#include "core/net/policy.hpp"

namespace lvkw_app {

using lvkw_core::util::json::Json;

Json remember(Shared& shared, lvkw_core::plan::Plan plan, lvkw_core::model::Install install, bool new_install) {
  // The lock is a temporary that lasts for this whole statement, so counting up and reading the
  // number are one step and two callers cannot get the same one.
  std::string id = fmt::format("p{}", ++shared.state.lock()->plan_counter);
  // The view reads the settings and the process list: not under the lock.
  // Nobody knows the id before this answers, so nobody misses the entry.
  Json view = plan_view(id, plan, install, new_install);
  // id, plan and install are moved away here, so the view must be complete by now.
  shared.state.lock()->plans.insert_or_assign(std::move(id),
                                              PlannedRun{std::move(plan), std::move(install), new_install});
  return view;
}

ApiResult<Json> approve_plan_hosts(Shared& shared, std::string_view plan_id) {
  std::optional<PlannedRun> copy;
  {
    auto state = shared.state.lock();
    if (const auto it = state->plans.find(std::string(plan_id)); it != state->plans.end()) copy = it->second;
  }
  if (!copy) return std::unexpected(ApiError::not_found("plan"));

  std::vector<std::string> approve;
  for (const std::string& host : copy->plan.hosts) {
    if (lvkw_core::net::is_host_allowed(host)) continue;
    if (auto valid = lvkw_core::net::valid_host(host)) approve.push_back(std::move(*valid));
  }
  if (!approve.empty()) {
    auto store = open_store();
    if (!store) return std::unexpected(std::move(store.error()));
    auto saved = shared.repo_settings.update(
        *store,
        [&](lvkw_core::repos::RepoSettings& settings) {
          auto& hosts = settings.approved_hosts;
          hosts.insert(hosts.end(), approve.begin(), approve.end());
          std::ranges::sort(hosts);
          // std::unique drops equal neighbours only, hence the sort before it: b, a, b becomes a,
          // b, b and then a, b.
          hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());
          return lvkw_core::Result<void>{};
        },
        approve);
    if (!saved) return std::unexpected(ApiError::from(saved.error()));
  }
  // The view is built after the update, so hosts approved above no longer count as unapproved in
  // it.
  return plan_view(plan_id, copy->plan, copy->install, copy->new_install);
}

}  // namespace lvkw_app
