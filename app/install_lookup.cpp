/*
 * Opens the store for each lookup, so results follow what is stored at that moment. The catalog,
 * by contrast, is passed in by the caller.
 */
#include "app/install_lookup.hpp"

#include "core/catalog/overview.hpp"

namespace lvkw_app {

ApiResult<lvkw_core::model::Install> find_install(std::string_view id) {
  auto store = open_store();
  if (!store) return std::unexpected(std::move(store.error()));
  for (auto& install : store->installs()) {
    // Returning at the first match makes store order decide if two installations share an id.
    if (install.id == id) return std::move(install);
  }
  return std::unexpected(ApiError::not_found("installation"));
}

// Pins belong to this one installation, found by its id, while the pre-release choice comes from
// the settings and holds for the whole store.
lvkw_core::model::Overview overview_for(const lvkw_core::catalog::Catalog& catalog,
                                        const lvkw_core::model::Install& install,
                                        const lvkw_core::manager::Store& store) {
  const auto pins = store.pins(install.id);
  const bool allow_pre = lvkw_core::manager::allows_prereleases(store.settings());
  return lvkw_core::catalog::overview(catalog, install, pins, allow_pre);
}

ApiResult<lvkw_core::model::Overview> overview_for(const lvkw_core::catalog::Catalog& catalog,
                                                   const lvkw_core::model::Install& install) {
  auto store = open_store();
  if (!store) return std::unexpected(std::move(store.error()));
  // The opened store lives until the overview is complete.
  return overview_for(catalog, install, *store);
}

}  // namespace lvkw_app
