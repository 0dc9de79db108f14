// The two lookups every command over one installation starts from: the
// registered installation with a given id, and its overview over the shared
// catalog with the pins and channel as they are stored now.
#pragma once

#include <string_view>

#include "app/api_error.hpp"
#include "core/catalog/catalog.hpp"
#include "core/manager/store.hpp"
#include "core/model.hpp"

namespace lvkw_app {

// The first registered installation (store order) whose id equals `id` byte
// for byte; otherwise not_found "installation not found". Reading the list
// may first add the installations found on the machine (Store::installs).
ApiResult<lvkw_core::model::Install> find_install(std::string_view id);

// The installation's overview, with its pins and the channel's pre-release
// choice read from `store` now. Never fails.
lvkw_core::model::Overview overview_for(const lvkw_core::catalog::Catalog& catalog,
                                        const lvkw_core::model::Install& install,
                                        const lvkw_core::manager::Store& store);

// The same over a store opened afresh; fails only when there is no data folder.
ApiResult<lvkw_core::model::Overview> overview_for(const lvkw_core::catalog::Catalog& catalog,
                                                   const lvkw_core::model::Install& install);

}  // namespace lvkw_app
