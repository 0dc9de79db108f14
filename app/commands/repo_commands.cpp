/*
 * Each handler reads its arguments, opens the store or finds the installation, and returns at the
 * first error. The two that change settings keep one order: edit the record inside the callback
 * given to change_repo_settings, invalidate, and only then build the answer, so that the rows are
 * made after the change. The two for ReaPack work from an installation's resource folder instead,
 * one reading its remotes and the other storing a plan.
 */
#include "app/commands/repo_commands.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "app/catalog_gate.hpp"
#include "app/current_repos.hpp"
#include "app/install_lookup.hpp"
#include "app/plans/plan_store.hpp"
#include "app/repos/repo_views.hpp"
#include "app/repos/settings_change.hpp"

namespace lvkw_app {

using lvkw_core::repos::Repo;
using lvkw_core::repos::RepoOrigin;
using lvkw_core::repos::RepoSettings;
using lvkw_core::util::json::Json;

ApiResult<Json> list_repos(Context& ctx, const Args&) { return views_now(catalog_deps(ctx)); }

ApiResult<Json> set_repo_enabled(Context& ctx, const Args& args) {
  const std::string& id = args.get<std::string>("id");
  const bool enabled = args.get<bool>("enabled");
  auto store = open_store();
  if (!store) return std::unexpected(std::move(store.error()));
  const auto repos = current_repos(*store);
  const auto it = std::ranges::find(repos, id, &Repo::id);
  if (it == repos.end()) return std::unexpected(ApiError::not_found("repository"));
  // Built-in repositories are refused for either value of enabled, so a request to switch one on
  // fails as well.
  if (it->origin == RepoOrigin::Builtin) {
    return std::unexpected(ApiError{ApiCode::Unsupported, std::string(kBuiltinRepoText)});
  }
  // Written even when it equals the default, so the choice holds if the
  // repository's own state changes later.
  auto saved = change_repo_settings(ctx.state, *store, [&](RepoSettings& settings) -> std::optional<ApiError> {
    // Assigning by key adds the choice or replaces the earlier one, so repeated calls leave a
    // single entry for the id.
    settings.overrides[id] = enabled;
    return std::nullopt;
  });
  if (!saved) return std::unexpected(std::move(saved.error()));
  invalidate_repos(ctx.state);
  return views_now(catalog_deps(ctx));
}

ApiResult<Json> remove_repo(Context& ctx, const Args& args) {
  const std::string& id = args.get<std::string>("id");
  auto store = open_store();
  if (!store) return std::unexpected(std::move(store.error()));
  // Approved hosts stay: other repositories or plans may use the host.
  auto saved = change_repo_settings(ctx.state, *store, [&](RepoSettings& settings) -> std::optional<ApiError> {
    // User entries are matched by an id computed from their URL. Every match goes: two entries
    // whose URLs give the same id make removed 2, while an id known only from another source makes
    // it 0 and is refused.
    const auto removed = std::erase_if(
        settings.user, [&](const lvkw_core::repos::UserRepo& repo) { return lvkw_core::repos::repo_id(repo.url) == id; });
    if (removed == 0) return ApiError{ApiCode::Unsupported, std::string(kNotUserRepoText)};
    // The on/off choice goes with the entry; left behind, it would still be stored under this id
    // if the same repository came back.
    settings.overrides.erase(id);
    return std::nullopt;
  });
  if (!saved) return std::unexpected(std::move(saved.error()));
  invalidate_repos(ctx.state);
  return views_now(catalog_deps(ctx));
}

ApiResult<Json> reapack_repo_ids(Context&, const Args& args) {
  auto install = find_install(args.get<std::string>("installId"));
  if (!install) return std::unexpected(std::move(install.error()));
  std::error_code ec;
  // The error_code form gives false instead of throwing. The flag is independent of the list: a
  // file that exists but cannot be read gives available true and no ids.
  const bool available = std::filesystem::exists(install->resource_dir / "reapack.ini", ec);
  Json ids = Json::array();
  // A file that cannot be read lists nothing, as for the catalog.
  if (auto remotes = lvkw_core::repos::read_reapack_remotes(install->resource_dir)) {
    for (const auto& remote : *remotes) ids.push_back(lvkw_core::repos::repo_id(remote.url));
  }
  Json out = Json::object();
  out["available"] = available;
  out["ids"] = std::move(ids);
  return out;
}

ApiResult<Json> plan_repo_to_reapack(Context& ctx, const Args& args) {
  auto install = find_install(args.get<std::string>("installId"));
  if (!install) return std::unexpected(std::move(install.error()));
  auto repos = current_repos();
  if (!repos) return std::unexpected(std::move(repos.error()));
  const auto it = std::ranges::find(*repos, args.get<std::string>("repoId"), &Repo::id);
  if (it == repos->end()) return std::unexpected(ApiError::not_found("repository"));
  auto plan = lvkw_core::repos::plan_add_to_reapack(*install, *it);
  if (!plan) return std::unexpected(ApiError::from(plan.error()));
  // The plan and the installation are moved away only here, after planning has read the
  // installation.
  return remember(ctx.state, std::move(*plan), std::move(*install), false);
}

}  // namespace lvkw_app
