// The commands that show the catalog: one installation's overview, a refresh
// of the sources (also sent as the event "sources_updated"), the catalog's
// own rows without any installation's state, and one page of the package
// browser. Each reaches the catalog through the gate; an unknown
// installation is refused before any catalog work.
#pragma once

#include "app/handler/context.hpp"

namespace lvkw_app {

// "installId" -> Overview.
ApiResult<lvkw_core::util::json::Json> overview(Context& ctx, const Args& args);
// "force" -> the list of SourceInfo.
ApiResult<lvkw_core::util::json::Json> refresh_sources(Context& ctx, const Args& args);
// The command "catalog" (the name `catalog` is the core's namespace): the
// REAPER row, then the other rows, of an installation with nothing installed.
ApiResult<lvkw_core::util::json::Json> catalog_command(Context& ctx, const Args& args);
// "installId", "query" -> BrowsePage.
ApiResult<lvkw_core::util::json::Json> browse_packages(Context& ctx, const Args& args);

}  // namespace lvkw_app
