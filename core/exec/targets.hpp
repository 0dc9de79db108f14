// Names a step gives, resolved against an installation and a run: a target
// path inside the resource folder, a file name inside the run's stage folder,
// and the "/"-joined text of a path.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/model.hpp"
#include "core/plan/plan.hpp"

namespace lvkw_core::exec {

// The path inside install.resource_dir that the step's relative text `rel`
// names. Other "unsafe target path: {rel}" when safe_join refuses it, Other
// "target path crosses a link/junction: {rel}" when a component below the
// resource folder (the last one included) is a symbolic link. Components
// that do not exist yet are fine.
Result<std::filesystem::path> target_path(const model::Install& install, std::string_view rel);

// A stage name must be one plain file name: not empty, not "." or "..", no
// "/" and no NUL. Else Other "unsafe stage name: {name}".
Result<void> check_stage_name(std::string_view name);

// Every stage name the step holds is plain (see check_stage_name).
Result<void> check_stage_names(const plan::Step& step);

// The components of `path` joined by "/": the root as "/", names with
// invalid UTF-8 replaced; repeated separators and "." after the first
// component dropped. "Scripts//a/./b.lua" gives "Scripts/a/b.lua", "/etc/x"
// gives "//etc/x".
std::string rel_str(const std::filesystem::path& path);

}  // namespace lvkw_core::exec
