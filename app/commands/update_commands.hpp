// The two commands that keep this program itself up to date: a check that
// asks the update server for a newer build (and, in mode "auto", downloads it
// for the next start), and an install that applies the newest build now.
// Signing, choosing, downloading and applying are the self-update module's;
// these fix the order of the steps and what the update state remembers.
#pragma once

#include <string_view>

#include "app/handler/context.hpp"

namespace lvkw_app {

// The label of the run claim an update install holds. Nothing reads it; it
// only keeps plans, undos, backups and restores from starting while the
// program may be replaced and ended.
inline constexpr std::string_view kUpdateClaimLabel = "app-update";
inline constexpr std::string_view kUpToDateText = "already up to date";

// -> UpdateInfo, with `pending` set when a usable download of the newest
// build is on disk.
ApiResult<lvkw_core::util::json::Json> app_update_check(Context& ctx, const Args& args);
// -> {"restart": bool}. When true, the program ends with status 0
// Services::exit_delay after this answer, and keeps the run claim until then.
ApiResult<lvkw_core::util::json::Json> app_update_install(Context& ctx, const Args& args);

}  // namespace lvkw_app
