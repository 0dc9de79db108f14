// The commands of the repositories page: list the effective repositories
// with their state in the catalog, add one by its index address, switch one
// on or off, remove one the user added, the repository ids an installation's
// ReaPack lists, and the plan that adds a repository to that ReaPack. The
// four asynchronous ones answer the rows of every repository (views_now);
// those that change repos.json make the next catalog use rebuild it.
#pragma once

#include <string_view>

#include "app/handler/context.hpp"

namespace lvkw_app {

inline constexpr std::string_view kBuiltinRepoText = "Built-in repositories cannot be switched off.";
inline constexpr std::string_view kNotUserRepoText =
    "Only repositories added in the manager can be removed here. Repositories from ReaPack are managed in ReaPack.";

// -> RepoView list.
ApiResult<lvkw_core::util::json::Json> list_repos(Context& ctx, const Args& args);
// "url", "name"?, "approveHost"? -> RepoView list with the new repository.
ApiResult<lvkw_core::util::json::Json> add_repo(Context& ctx, const Args& args);
// "id", "enabled" -> RepoView list.
ApiResult<lvkw_core::util::json::Json> set_repo_enabled(Context& ctx, const Args& args);
// "id" -> RepoView list.
ApiResult<lvkw_core::util::json::Json> remove_repo(Context& ctx, const Args& args);
// "installId" -> {"available", "ids"}.
ApiResult<lvkw_core::util::json::Json> reapack_repo_ids(Context& ctx, const Args& args);
// "installId", "repoId" -> the PlanView of the stored plan.
ApiResult<lvkw_core::util::json::Json> plan_repo_to_reapack(Context& ctx, const Args& args);

}  // namespace lvkw_app
