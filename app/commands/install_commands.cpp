/*
 * Carries out the installation list commands as short steps on a freshly opened store: check the
 * arguments, change the store, answer with a view of the changed entry or null. A failure at any
 * step ends the command and comes back as an ApiError. Listing reads the store on the blocking
 * pool, and relocating writes only after the new folder has been examined.
 */
#include "app/commands/install_commands.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <utility>

#include "app/catalog_gate.hpp"
#include "app/install_lookup.hpp"
#include "app/install_view.hpp"
#include "core/detect/detect.hpp"

namespace lvkw_app {

namespace fs = std::filesystem;
using lvkw_core::catalog::Catalog;
using lvkw_core::model::Install;
using lvkw_core::util::json::Json;

namespace {

// Tests only the form of the path and does not touch the disk: "REAPER" is refused, "/opt/REAPER"
// passes even when nothing is there.
ApiResult<fs::path> absolute_folder(const std::string& dir) {
  fs::path folder(dir);
  if (!folder.is_absolute()) return std::unexpected(ApiError{ApiCode::Unsupported, std::string(kRelativeFolderText)});
  return folder;
}

}  // namespace

ApiResult<Json> list_installs(Context& ctx, const Args&) {
  // Taken now: a catalog replaced while the views are built does not change
  // this listing.
  auto catalog = cached_catalog(ctx.state);
  // The catalog handle moves into the closure, so the task holds what it reads and needs nothing
  // from ctx.
  return from_task(ctx.runtime.run_blocking([catalog = std::move(catalog)]() -> ApiResult<Json> {
    auto store = open_store();
    if (!store) return std::unexpected(std::move(store.error()));
    Json list = Json::array();
    for (const Install& install : store->installs()) {
      list.push_back(lvkw_core::model::to_json(install_view_over(catalog.get(), install, *store)));
    }
    return list;
  }));
}

ApiResult<Json> add_install(Context& ctx, const Args& args) {
  auto folder = absolute_folder(args.get<std::string>("dir"));
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto store = open_store();
  if (!store) return std::unexpected(std::move(store.error()));
  // A label that was not sent reaches the store as an empty optional, which stays distinct from an
  // empty string.
  std::optional<std::string> label;
  if (const auto* given = args.get_if<std::string>("label")) label = *given;
  auto added = store->add_install(*folder, std::move(label));
  if (!added) return std::unexpected(ApiError::from(added.error()));
  return lvkw_core::model::to_json(view_of(ctx.state, *added, *store));
}

ApiResult<Json> rename_install(Context& ctx, const Args& args) {
  auto store = open_store();
  if (!store) return std::unexpected(std::move(store.error()));
  auto renamed = store->rename_install(args.get<std::string>("id"), args.get<std::string>("label"));
  if (!renamed) return std::unexpected(ApiError::from(renamed.error()));
  return lvkw_core::model::to_json(view_of(ctx.state, *renamed, *store));
}

ApiResult<Json> remove_install(Context&, const Args& args) {
  auto store = open_store();
  if (!store) return std::unexpected(std::move(store.error()));
  if (auto removed = store->remove_install(args.get<std::string>("id")); !removed) {
    return std::unexpected(ApiError::from(removed.error()));
  }
  return Json();
}

ApiResult<Json> relocate_install(Context& ctx, const Args& args) {
  const std::string& dir = args.get<std::string>("dir");
  // The id is looked up before the folder is checked, so an unknown id is the error reported when
  // both are wrong.
  auto stored = find_install(args.get<std::string>("id"));
  if (!stored) return std::unexpected(std::move(stored.error()));
  auto folder = absolute_folder(dir);
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto found = lvkw_core::detect::install_from_dir(*folder);
  if (!found) {
    // The same text as add_install's refusal, but not_found: here the folder
    // the entry should move to is what is missing.
    return std::unexpected(ApiError{ApiCode::NotFound, fmt::format("no REAPER installation found in {}", dir)});
  }
  // Pins and backups are filed under the id, so they follow the entry.
  Install moved = std::move(*found);
  // Replaces whatever id and label detection filled in; the folders and the other fields stay
  // those just found.
  moved.id = std::move(stored->id);
  moved.label = std::move(stored->label);

  auto store = open_store();
  if (!store) return std::unexpected(std::move(store.error()));
  // From here on the move is stored. An error from the catalog or the view below still fails the
  // command, but the entry already points at the new folder.
  if (auto written = store->add_planned_install(moved); !written) {
    return std::unexpected(ApiError::from(written.error()));
  }
  // The lambda returns an ApiResult of its own inside the one from with_catalog; flatten joins the
  // two, so a catalog error and a view error reach the caller the same way.
  return flatten(with_catalog(ctx, [moved = std::move(moved)](const Catalog& catalog) -> ApiResult<Json> {
    auto view = overview_for(catalog, moved);
    if (!view) return std::unexpected(std::move(view.error()));
    return lvkw_core::model::to_json(view->install);
  }));
}

}  // namespace lvkw_app
