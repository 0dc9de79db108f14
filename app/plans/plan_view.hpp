// The interface's views of a plan: PlanView with one StepView per step and
// one WarningView per warning, including why the plan cannot run yet.
//
// Views are JSON objects whose keys go out in byte order. Building one never
// fails: settings that cannot be read count as the defaults, an address that
// does not parse gives a null host.
//
// Thread safety: any thread. plan_view reads the settings file, the process
// list and the process-wide approved hosts; call it without holding the
// state lock.
#pragma once

#include <string>
#include <string_view>

#include "core/model.hpp"
#include "core/plan/plan.hpp"
#include "core/util/json.hpp"

namespace lvkw_app {

// The view of a stored plan under `id`, for the installation it was made for.
// "blocked" is the first that applies: the installation missing (unless the
// plan sets up a new one, whose folder need not exist yet), REAPER running
// from the program folder, offline with a staging step, hosts not approved
// yet; else null.
lvkw_core::util::json::Json plan_view(std::string_view id, const lvkw_core::plan::Plan& plan,
                                      const lvkw_core::model::Install& install, bool new_install = false);

// Keys bytes, detail, host, label, op.
lvkw_core::util::json::Json step_view(const lvkw_core::plan::Step& step);

}  // namespace lvkw_app
