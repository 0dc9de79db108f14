/*
 * Builds an installation's view from whatever catalog is cached, or a plain one when none is.
 */
#include "app/install_view.hpp"

#include "app/install_lookup.hpp"
#include "core/catalog/overview.hpp"

namespace lvkw_app {

std::shared_ptr<const lvkw_core::catalog::Catalog> cached_catalog(Shared& shared) {
  // The temporary lock lasts to the end of this statement, so the pointer is copied while it is
  // held.
  return shared.state.lock()->catalog;
}

lvkw_core::model::InstallView install_view_over(const lvkw_core::catalog::Catalog* catalog,
                                                const lvkw_core::model::Install& install,
                                                const lvkw_core::manager::Store& store) {
  if (!catalog) return lvkw_core::catalog::install_view(install, 0);
  return overview_for(*catalog, install, store).install;
}

lvkw_core::model::InstallView view_of(Shared& shared, const lvkw_core::model::Install& install,
                                      const lvkw_core::manager::Store& store) {
  // This local reference keeps the catalog alive while the view is built, even if another thread
  // replaces the cached one.
  const auto catalog = cached_catalog(shared);
  return install_view_over(catalog.get(), install, store);
}

}  // namespace lvkw_app
