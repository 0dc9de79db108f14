/*
 * Finds the program folder of a registered installation on the blocking pool, then starts REAPER
 * from it in one of two ways chosen by the platform. Either way the thing to start is looked for
 * on disk first, so a missing bundle or executable answers not_found and nothing is started.
 */
#include "app/commands/launch_reaper.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "app/install_lookup.hpp"
#include "core/paths.hpp"
#include "core/util/child.hpp"

namespace lvkw_app {

namespace fs = std::filesystem;
namespace child = lvkw_core::util::child;
using lvkw_core::model::Platform;
using lvkw_core::util::json::Json;

namespace {

// What launching needs from the record, once its optional program folder is known to be set.
struct Target {
  fs::path program_dir;
  Platform platform;
};

// An entry without a program folder becomes not_found here, so launch_reaper can use program_dir
// without testing it.
ApiResult<Target> target_of(std::string_view id) {
  auto install = find_install(id);
  if (!install) return std::unexpected(std::move(install.error()));
  if (!install->program_dir) return std::unexpected(ApiError::not_found("program folder"));
  return Target{std::move(*install->program_dir), install->platform};
}

}  // namespace

ApiResult<Json> launch_reaper(Context& ctx, const Args& args) {
  auto target = from_task(ctx.runtime.run_blocking([id = args.get<std::string>("installId")] { return target_of(id); }));
  if (!target) return std::unexpected(std::move(target.error()));
  // Takes the errors of the file tests below: a path that cannot be examined counts as missing
  // instead of throwing.
  std::error_code ec;

  if (lvkw_core::model::is_macos(target->platform)) {
    const fs::path bundle = target->program_dir / "REAPER.app";
    if (!fs::is_directory(bundle, ec)) return std::unexpected(ApiError::not_found("REAPER.app"));
    if (auto opened = ctx.host.open_detached(bundle); !opened) return std::unexpected(api_err(opened.error()));
    return Json();
  }

  const fs::path executable = lvkw_core::paths::reaper_executable(target->program_dir, target->platform);
  if (!fs::is_regular_file(executable, ec)) return std::unexpected(ApiError::not_found("reaper executable"));
  // child::spawn cleans the environment for children and closes every
  // descriptor of ours above 2, so REAPER holds nothing of ours open.
  const auto pid = child::spawn({.program = executable.string(),
                                 .output = child::Output::Inherit,
                                 .input = child::Input::Inherit,
                                 .working_dir = target->program_dir});
  // The error is read as an errno value; ENOENT, for example, becomes "No such file or directory"
  // in the answer.
  if (!pid) {
    return std::unexpected(
        api_err(fmt::format("could not start REAPER: {}", std::generic_category().message(pid.error()))));
  }
  // Nobody waits for REAPER; this keeps its end from leaving a zombie.
  child::reap_in_background(*pid);
  return Json();
}

}  // namespace lvkw_app
