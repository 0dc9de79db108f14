// How one registered installation looks to the page: its folders, whether
// they are there, whether its REAPER runs and, once a catalog is cached, its
// REAPER version and update count. Only the cached catalog is used; nothing
// here starts a build.
#pragma once

#include <memory>

#include "app/shared.hpp"
#include "core/catalog/catalog.hpp"
#include "core/manager/store.hpp"
#include "core/model.hpp"

namespace lvkw_app {

// The cached catalog, if any: a reference taken under the state lock, which
// is released at once, so the caller builds views without holding it.
std::shared_ptr<const lvkw_core::catalog::Catalog> cached_catalog(Shared& shared);

// The `install` part of the installation's overview over `catalog`, with the
// pins and channel read from `store` now; without a catalog, the view with no
// REAPER version and no updates. Never fails.
lvkw_core::model::InstallView install_view_over(const lvkw_core::catalog::Catalog* catalog,
                                                const lvkw_core::model::Install& install,
                                                const lvkw_core::manager::Store& store);

// install_view_over the catalog cached now. The view is built after the state
// lock is released: an overview reads the store, the folders and the
// registry, and the synchronous commands on the interface thread must not
// wait for that.
lvkw_core::model::InstallView view_of(Shared& shared, const lvkw_core::model::Install& install,
                                      const lvkw_core::manager::Store& store);

}  // namespace lvkw_app
