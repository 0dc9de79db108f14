// The plan of a REAPER installation that does not exist yet, as the setup
// wizard asks for it: its folders and record worked out here, REAPER, the
// chosen components and optionally the maker's themes and workspace planned
// over the shared catalog. Nothing is written; applying the stored plan
// registers the installation.
#pragma once

#include <filesystem>

#include "app/handler/context.hpp"
#include "core/model.hpp"
#include "core/paths.hpp"

namespace lvkw_app {

// The program folder of a new installation when none is given. On macOS,
// a default folder we cannot write to gives way to ~/Applications.
std::filesystem::path default_install_dir(lvkw_core::model::Platform platform,
                                          const lvkw_core::paths::EnvSource& env);

// "kind", "dir"?, "components", "theme", "workspace"? -> the PlanView. The
// program folder must be absolute; the record takes the plan's own
// installation id, so one folder written two ways is one installation.
ApiResult<lvkw_core::util::json::Json> new_install_plan(Context& ctx, const Args& args);

}  // namespace lvkw_app
