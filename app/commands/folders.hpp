// The two commands that connect the page to the desktop's folders: showing a
// folder in the file manager, and the native folder dialog.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/handler/context.hpp"
#include "core/manager/store.hpp"

namespace lvkw_app {

inline constexpr std::string_view kUncText = "network (UNC) paths cannot be opened";
inline constexpr std::string_view kOutsideText = "folder is outside the managed folders";
inline constexpr std::string_view kNoDialogText =
    "The folder dialog did not answer. On Linux a file dialog needs GTK or the desktop portal; type the folder path "
    "instead.";

// The folders open_path may show, in the order they are tried: the data
// folder (the store's), the cache folder, the backup folder, then each
// installation's resource folder and program folder in stored order. A
// cache or backup folder that cannot be determined is left out.
std::vector<std::filesystem::path> managed_folders(const lvkw_core::manager::Store& store);

// The folder `path` names, resolved, when it may be shown; else the refusal.
// Checks in order: a "//" or "\\" start (before anything else), absolute,
// resolvable, a folder, not a Windows network form, inside a managed folder.
// Reads the file system and the store: call it on blocking work.
ApiResult<std::filesystem::path> folder_to_reveal(std::string_view path);

// `path`: folder_to_reveal on the blocking pool, then Host::reveal with the
// resolved path. Answers null; the opener's failure is `other` with its text.
ApiResult<json::Json> open_path(Context& ctx, const Args& args);

// Posts the folder dialog with `title` as it is, waits on the blocking pool
// for at most the services' folder_dialog_timeout and answers the chosen
// path as text or null (cancelled). No answer in time, an answer side that
// went away, or a dialog that could not be posted: `other` kNoDialogText.
// A dialog answered after the wait gave up writes into a channel nobody
// reads any more.
ApiResult<json::Json> pick_folder(Context& ctx, const Args& args);

}  // namespace lvkw_app
