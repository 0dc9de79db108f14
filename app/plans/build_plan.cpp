/*
 * Gathers what a plan for one installation depends on, namely settings, pins, overview rows,
 * registry and saved run state, and hands it to the caller's `run` as one input. The caller thus
 * decides which planning is done, while the gathering stays the same. The helpers at the end turn
 * a profile's choices into component ids.
 */
#include "app/plans/build_plan.hpp"

#include <optional>
#include <set>
#include <utility>

#include "app/plans/lookups.hpp"
#include "core/catalog/overview.hpp"
#include "core/catalog/state.hpp"
#include "core/exec/exec.hpp"
#include "core/manager/settings.hpp"
#include "core/registry/registry.hpp"

namespace lvkw_app {

namespace catalog = lvkw_core::catalog;
namespace model = lvkw_core::model;
using lvkw_core::registry::Registry;

ApiResult<lvkw_core::plan::Plan> build_plan(const catalog::Catalog& catalog, const model::Install& install,
                                            std::vector<std::string> replace_foreign,
                                            std::vector<std::string> skip_requires, const PlanRun& run) {
  auto store = open_store();
  if (!store) return std::unexpected(std::move(store.error()));
  const bool allow_pre = lvkw_core::manager::allows_prereleases(store->settings());

  const model::Overview overview = catalog::overview(catalog, install, store->pins(install.id), allow_pre);
  std::vector<model::ComponentRow> rows;
  rows.reserve(1 + overview.components.size());
  // REAPER's own row goes first and stays out of row_ids, which holds only the ids of component
  // rows.
  rows.push_back(overview.reaper);
  std::set<std::string, std::less<>> row_ids;
  for (const auto& row : overview.components) {
    rows.push_back(row);
    row_ids.insert(row.id);
  }
  // Runs after the loop above because it needs the complete set of ids to tell which catalog
  // components still lack a row.
  for (const auto& component : catalog.components) {
    if (needs_extra_row(component, row_ids)) rows.push_back(catalog::placeholder_row(catalog, component, allow_pre));
  }

  // Opening never probes; the first writable() does, and may wait while
  // ReaPack holds its lock. Asked once, here on the blocking pool.
  std::optional<Registry> registry;
  // A failed opening and an absent registry are treated alike: planning goes on without one.
  if (auto opened = Registry::open(install.resource_dir, false); opened && *opened) registry = std::move(**opened);
  // With no registry there is nothing to ask, so it counts as writable and does not hold up the
  // plan.
  const bool registry_writable = registry ? registry->writable() : true;

  auto loaded = lvkw_core::exec::load_state(install);
  // State that cannot be loaded is replaced by an empty one, so this does not stop the plan.
  const lvkw_core::exec::RunState state = loaded ? std::move(*loaded) : lvkw_core::exec::RunState{};

  // Gets a pointer into the local optional, so `registry` must not be moved or reset from here
  // until run() has returned.
  const PlanLookups lookups(catalog, registry ? &*registry : nullptr, state, allow_pre);
  lvkw_core::planner::PlanInput input{
      .replace_foreign = std::move(replace_foreign),
      .skip_requires = std::move(skip_requires),
      .install = install,
      .components = catalog.components,
      .rows = rows,
      .groups = catalog.groups,
      .maker_remote = catalog.lumivester_remote,
  };
  // The lookups and both flags have to be in place before run(), which receives the finished
  // input.
  lookups.bind(input);
  input.allow_pre = allow_pre;
  input.registry_writable = registry_writable;

  auto plan = run(input);
  if (!plan) return std::unexpected(ApiError::from(plan.error()));
  return std::move(*plan);
}

// Ids come out in the order of `components`; a component needs both the lumivester flag and the
// Theme kind.
std::vector<std::string> maker_theme_ids(std::span<const model::Component> components) {
  std::vector<std::string> out;
  for (const auto& component : components) {
    if (component.lumivester && component.kind == model::ComponentKind::Theme) out.push_back(component.id);
  }
  return out;
}

std::vector<std::string> profile_ids(std::span<const model::Component> components,
                                     std::span<const std::string> profile_components, bool theme) {
  std::vector<std::string> ids = expand_ids(components, profile_components);
  // The theme ids are added after the expanded ones and do not pass through expand_ids()
  // themselves.
  if (theme) std::ranges::move(maker_theme_ids(components), std::back_inserter(ids));
  return ids;
}

}  // namespace lvkw_app
