/*
 * Turns the catalog into the JSON that the page shows. Each command passes a callback to the
 * catalog gate, and the callback builds its JSON while it has the catalog at hand. What a callback
 * needs of an installation is looked up beforehand and moved into it. Where the callback itself
 * can fail, flatten joins its result with the gate's into one.
 */
#include "app/commands/catalog_commands.hpp"

#include "app/catalog_gate.hpp"
#include "app/install_lookup.hpp"
#include "core/catalog/browse.hpp"
#include "core/catalog/overview.hpp"
#include "core/catalog/state.hpp"
#include "core/layout.hpp"
#include "core/paths.hpp"

namespace lvkw_app {

using lvkw_core::catalog::Catalog;
using lvkw_core::util::json::Json;

ApiResult<Json> overview(Context& ctx, const Args& args) {
  auto install = find_install(args.get<std::string>("installId"));
  if (!install) return std::unexpected(std::move(install.error()));
  // The return type is written out because the callback returns both an unexpected and a Json,
  // from which no common type could be deduced.
  return flatten(with_catalog(ctx, [install = std::move(*install)](const Catalog& catalog) -> ApiResult<Json> {
    auto view = overview_for(catalog, install);
    if (!view) return std::unexpected(std::move(view.error()));
    return lvkw_core::model::to_json(*view);
  }));
}

ApiResult<Json> refresh_sources(Context& ctx, const Args& args) {
  const bool force = args.get<bool>("force");
  // The two flags are opposites: force gives true and false, no force gives false and true. The
  // callback cannot fail, so no flatten is needed.
  auto sources = with_catalog_mode(ctx, force, !force, [](const Catalog& catalog) {
    Json list = Json::array();
    for (const auto& source : catalog.sources) list.push_back(lvkw_core::model::to_json(source));
    return list;
  });
  if (!sources) return std::unexpected(std::move(sources.error()));
  // The page learns of the refresh even when it was asked by another view.
  try {
    // The sources are already refreshed at this point, so an exception while sending is dropped
    // and the caller still gets the list.
    ctx.host.emit("sources_updated", *sources);
  } catch (...) {
  }
  // Moved out only now, because the event above needed the list intact.
  return std::move(*sources);
}

ApiResult<Json> catalog_command(Context& ctx, const Args&) {
  // An installation with nothing installed, no registry and no run state:
  // its folder is never created.
  auto cache_dir = lvkw_core::paths::manager_cache_dir();
  if (!cache_dir) return std::unexpected(ApiError::from(cache_dir.error()));
  lvkw_core::model::Install blank;
  // Fixed words, not looked up among the stored installations, so this command also works while
  // none is listed.
  blank.id = "catalog";
  blank.label = "catalog";
  blank.kind = lvkw_core::model::InstallKind::Portable;
  blank.platform = lvkw_core::model::kHostPlatform;
  blank.resource_dir = *cache_dir / "empty-resource";

  return flatten(with_catalog(ctx, [blank = std::move(blank)](const Catalog& catalog) -> ApiResult<Json> {
    // Opened inside the callback, so a failure becomes the callback's error and flatten passes it
    // on.
    auto store = open_store();
    if (!store) return std::unexpected(std::move(store.error()));
    const bool allow_pre = lvkw_core::manager::allows_prereleases(store->settings());
    const auto view = lvkw_core::catalog::overview(catalog, blank, {}, allow_pre);
    Json rows = Json::array();
    // The page gets the rows in the order they are pushed: REAPER, the overview's components, then
    // the extra packages in catalog order.
    rows.push_back(lvkw_core::model::to_json(view.reaper));
    for (const auto& row : view.components) rows.push_back(lvkw_core::model::to_json(row));
    // The workspace toolbar's packages come from other repositories, which the
    // overview leaves out until ReaPack knows them; a new installation offers them.
    for (const auto& component : catalog.components) {
      if (lvkw_core::layout::is_extra(component.id)) {
        rows.push_back(lvkw_core::model::to_json(lvkw_core::catalog::placeholder_row(catalog, component, allow_pre)));
      }
    }
    return rows;
  }));
}

ApiResult<Json> browse_packages(Context& ctx, const Args& args) {
  auto install = find_install(args.get<std::string>("installId"));
  if (!install) return std::unexpected(std::move(install.error()));
  auto store = open_store();
  if (!store) return std::unexpected(std::move(store.error()));
  // Pins must be read before the installation is moved into the callback below, which takes its id
  // along. The callback then carries plain values and needs no store.
  auto pins = store->pins(install->id);
  const bool allow_pre = lvkw_core::manager::allows_prereleases(store->settings());
  return with_catalog(ctx, [install = std::move(*install), pins = std::move(pins), allow_pre,
                            query = args.get<lvkw_core::browse::BrowseQuery>("query")](const Catalog& catalog) {
    return lvkw_core::browse::to_json(lvkw_core::browse::browse(catalog, install, pins, allow_pre, query));
  });
}

}  // namespace lvkw_app
