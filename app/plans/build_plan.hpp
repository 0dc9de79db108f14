// The one assembly of the planner's input for a plan over a registered
// installation: its rows (the overview's, then a placeholder row for every
// package of another repository that ReaPack has not registered), its
// registry and run state behind the five lookups, and the settings' channel.
//
// Thread safety: call on the blocking pool, never under the state lock. The
// registry connection opened here is used by this thread alone and closed
// before the call returns; the catalog is only read.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "app/api_error.hpp"
#include "core/catalog/catalog.hpp"
#include "core/error.hpp"
#include "core/model.hpp"
#include "core/plan/plan.hpp"
#include "core/planner/planner.hpp"

namespace lvkw_app {

// One planner entry point with the command's own arguments bound to it.
using PlanRun = std::function<lvkw_core::Result<lvkw_core::plan::Plan>(const lvkw_core::planner::PlanInput&)>;

// What `run` makes of the input. The settings are read once: one channel
// decides the overview, the placeholder rows and allow_pre. A registry that
// is missing or cannot be opened counts as none, with the registry writable;
// a missing or unreadable run state as empty. Fails when the store cannot be
// opened, or with the planner's refusal.
ApiResult<lvkw_core::plan::Plan> build_plan(const lvkw_core::catalog::Catalog& catalog,
                                            const lvkw_core::model::Install& install,
                                            std::vector<std::string> replace_foreign,
                                            std::vector<std::string> skip_requires, const PlanRun& run);

// The ids of the maker's theme components, in catalog order.
std::vector<std::string> maker_theme_ids(std::span<const lvkw_core::model::Component> components);

// The ids a profile plans: its components with the maker's wildcard
// expanded, then, with `theme`, the maker's themes appended as they are
// (an id can then appear twice).
std::vector<std::string> profile_ids(std::span<const lvkw_core::model::Component> components,
                                     std::span<const std::string> profile_components, bool theme);

}  // namespace lvkw_app
