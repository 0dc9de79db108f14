#include "app/commands/folders.hpp"

#include <system_error>

#include "app/commands/revealable_dir.hpp"
#include "core/backup/register.hpp"
#include "core/model.hpp"
#include "core/paths.hpp"

namespace lvkw_app {

namespace fs = std::filesystem;
using json::Json;

namespace {

ApiError unc_refusal() { return ApiError{ApiCode::Unsupported, std::string(kUncText)}; }

bool starts_with_two_separators(std::string_view text) {
  return text.starts_with("//") || text.starts_with("\\\\");
}

// The Windows network forms of a resolved path: "\\?\UNC\..." and "\\..."
// that is not a verbatim "\\?\" path. A resolved Linux path never has them.
bool windows_network_form(std::string_view text) {
  if (text.starts_with("\\\\?\\UNC\\")) return true;
  return text.starts_with("\\\\") && !text.starts_with("\\\\?\\");
}

}  // namespace

std::vector<fs::path> managed_folders(const lvkw_core::manager::Store& store) {
  std::vector<fs::path> folders{store.dir()};
  if (auto cache = lvkw_core::paths::manager_cache_dir()) folders.push_back(std::move(*cache));
  if (auto backups = lvkw_core::backup::root(store.settings().backup_dir)) folders.push_back(std::move(*backups));
  for (auto& install : store.installs()) {
    folders.push_back(std::move(install.resource_dir));
    if (install.program_dir) folders.push_back(std::move(*install.program_dir));
  }
  return folders;
}

ApiResult<fs::path> folder_to_reveal(std::string_view path) {
  if (starts_with_two_separators(path)) return std::unexpected(unc_refusal());
  // The operating system's reason is not shown: the page only needs to know
  // that there is no such folder.
  const fs::path given(path);
  if (!given.is_absolute()) return std::unexpected(ApiError::not_found("folder"));
  std::error_code ec;
  fs::path resolved = fs::canonical(given, ec);
  if (ec || !fs::is_directory(resolved, ec) || ec) return std::unexpected(ApiError::not_found("folder"));
  if (windows_network_form(lvkw_core::model::path_text(resolved))) return std::unexpected(unc_refusal());

  // The list is built only for a path worth judging, afresh on every call.
  auto store = open_store();
  if (!store) return std::unexpected(std::move(store.error()));
  if (!revealable_dir(resolved, managed_folders(*store))) {
    return std::unexpected(ApiError{ApiCode::Unsupported, std::string(kOutsideText)});
  }
  // Handed on as resolved, not as its display text, so a name that is not
  // valid UTF-8 still names this folder.
  return resolved;
}

ApiResult<Json> open_path(Context& ctx, const Args& args) {
  auto folder =
      from_task(ctx.runtime.run_blocking([path = args.get<std::string>("path")] { return folder_to_reveal(path); }));
  if (!folder) return std::unexpected(std::move(folder.error()));
  if (auto shown = ctx.host.reveal(*folder); !shown) return std::unexpected(api_err(std::move(shown.error())));
  return Json(nullptr);
}

ApiResult<Json> pick_folder(Context& ctx, const Args& args) {
  auto [done, wait] = folder_channel();
  // A job that could not be posted took its sending end along, so the wait
  // below would end at once too; answering here spares the blocking pool.
  if (!ctx.host.post_folder_dialog(args.get<std::string>("title"), std::move(done))) {
    return std::unexpected(api_err(std::string(kNoDialogText)));
  }
  auto answer = ctx.runtime.run_blocking(
      [wait = std::move(wait), timeout = ctx.services.folder_dialog_timeout]() mutable { return wait.wait_for(timeout); });
  if (!answer) return std::unexpected(api_err(answer.error()));
  if (!*answer) return std::unexpected(api_err(std::string(kNoDialogText)));
  const FolderChoice& choice = **answer;
  if (!choice) return Json(nullptr);
  return Json(*choice);
}

}  // namespace lvkw_app
