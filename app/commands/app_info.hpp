// Facts about the running application for the page's About and settings
// pages: its folders, how it was installed, its platform, version and the
// hosts it downloads from without asking.
#pragma once

#include "app/handler/context.hpp"

namespace lvkw_app {

// The AppInfo object, keys in byte order. The install kind is determined
// once per call, so its three keys always agree (and the package database
// is asked once). Fails only when a per-user folder cannot be determined.
ApiResult<json::Json> app_info(Context& ctx, const Args& args);

}  // namespace lvkw_app
