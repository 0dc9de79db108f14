/*
 * Turns a request about a registered installation into a stored plan. Each command finds the
 * installation, reads its own arguments and hands plan_over two callables: one that picks the
 * component ids once the catalog is there, and one that calls the matching planner function.
 * plan_over does the shared rest, so a new command of this kind needs only those two. An error at
 * any step returns before remember is reached.
 */
#include "app/commands/plan_commands.hpp"

#include <string>
#include <utility>
#include <vector>

#include "app/catalog_gate.hpp"
#include "app/install_lookup.hpp"
#include "app/plans/build_plan.hpp"
#include "app/plans/lookups.hpp"
#include "app/plans/plan_store.hpp"

namespace lvkw_app {
namespace {

namespace planner = lvkw_core::planner;
using lvkw_core::catalog::Catalog;
using lvkw_core::model::Install;
using lvkw_core::plan::Plan;
using lvkw_core::util::json::Json;
using Ids = std::vector<std::string>;

// An optional list: absent or null is the empty list.
Ids list_arg(const Args& args, std::string_view key) {
  const Ids* list = args.get_if<Ids>(key);
  return list ? *list : Ids{};
}

// The front every plan command shares once its installation is known: the
// catalog, then `ids_of(catalog)` and build_plan on the blocking pool with
// `run(input, ids)`, then the plan stored.
template <class IdsOf, class Run>
ApiResult<Json> plan_over(Context& ctx, const Args& args, Install install, IdsOf ids_of, Run run) {
  // The closure copies install, because remember takes the original below. It is mutable since the
  // two lists are moved out of it, so it is good for one call only.
  auto plan = flatten(with_catalog(
      ctx, [install, replace = list_arg(args, "replaceForeign"), skip = list_arg(args, "skipRequires"),
            ids_of = std::move(ids_of), run = std::move(run)](const Catalog& catalog) mutable -> ApiResult<Plan> {
        // The choice of ids can depend on the catalog, so it has to wait until here.
        const Ids ids = ids_of(catalog);
        // The inner lambda refers to run and to the local ids, so it must not be kept beyond this
        // call.
        return build_plan(catalog, install, std::move(replace), std::move(skip),
                          [&](const planner::PlanInput& input) { return run(input, ids); });
      }));
  // Returning here keeps a failed plan out of the store.
  if (!plan) return std::unexpected(std::move(plan.error()));
  return remember(ctx.state, std::move(*plan), std::move(install), false);
}

}  // namespace

ApiResult<Json> plan_action(Context& ctx, const Args& args) {
  auto install = find_install(args.get<std::string>("installId"));
  if (!install) return std::unexpected(std::move(install.error()));
  const auto action = args.get<planner::Action>("action");
  return plan_over(
      ctx, args, std::move(*install),
      [ids = args.get<Ids>("ids")](const Catalog& catalog) { return expand_ids(catalog.components, ids); },
      [action](const planner::PlanInput& input, const Ids& ids) { return planner::plan_action(input, action, ids); });
}

ApiResult<Json> plan_update_all(Context& ctx, const Args& args) {
  auto install = find_install(args.get<std::string>("installId"));
  if (!install) return std::unexpected(std::move(install.error()));
  const bool include_unknown = args.get<bool>("includeUnknown");
  // The planner finds the components to update by itself: the id list stays empty and the second
  // callable ignores it.
  return plan_over(
      ctx, args, std::move(*install), [](const Catalog&) { return Ids{}; },
      [include_unknown](const planner::PlanInput& input, const Ids&) {
        return planner::plan_update_all(input, include_unknown);
      });
}

ApiResult<Json> plan_profile(Context& ctx, const Args& args) {
  auto install = find_install(args.get<std::string>("installId"));
  if (!install) return std::unexpected(std::move(install.error()));
  auto store = open_store();
  if (!store) return std::unexpected(std::move(store.error()));
  const std::string& profile_id = args.get<std::string>("profileId");
  std::optional<lvkw_core::manager::Profile> profile;
  // The first profile with the id is moved out and ends the search; the store is local and not
  // used again.
  for (auto& candidate : store->profiles()) {
    if (candidate.id == profile_id) {
      profile = std::move(candidate);
      break;
    }
  }
  if (!profile) return std::unexpected(ApiError::not_found("profile"));
  return plan_over(
      ctx, args, std::move(*install),
      [components = std::move(profile->components), theme = profile->theme](const Catalog& catalog) {
        // The theme choice is worked into the same list as the components, so the planner receives
        // nothing but ids.
        return profile_ids(catalog.components, components, theme);
      },
      [](const planner::PlanInput& input, const Ids& ids) { return planner::plan_profile(input, ids); });
}

}  // namespace lvkw_app
