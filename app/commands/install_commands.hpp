// The commands that keep the list of managed installations: list them with
// their derived state, add one from its folder, rename, forget, and point
// one at another folder. The list lives in the store's installations file
// alone; every command opens the store afresh and keeps no copy.
#pragma once

#include "app/handler/context.hpp"

namespace lvkw_app {

// The page sends only folders chosen in its dialog; a relative one would be
// resolved against our working folder, which the user never sees.
inline constexpr std::string_view kRelativeFolderText = "the installation folder must be an absolute path";

// -> the list of InstallView, in file order, over the cached catalog only.
ApiResult<lvkw_core::util::json::Json> list_installs(Context& ctx, const Args& args);
// "dir", "label"? -> the InstallView of the added or already listed one.
ApiResult<lvkw_core::util::json::Json> add_install(Context& ctx, const Args& args);
// "id", "label" -> the InstallView with the label stored exactly as sent.
ApiResult<lvkw_core::util::json::Json> rename_install(Context& ctx, const Args& args);
// "id" -> null; only the list entry goes, no file of the installation.
ApiResult<lvkw_core::util::json::Json> remove_install(Context& ctx, const Args& args);
// "id", "dir" -> the InstallView of the entry that keeps its id and label and
// takes everything else from what is found in `dir`. Stored before the view
// is built through the catalog gate.
ApiResult<lvkw_core::util::json::Json> relocate_install(Context& ctx, const Args& args);

}  // namespace lvkw_app
