/*
 * Gathers the ReaPack remotes of each installation and merges them with the stored repository
 * settings; the overload without a store opens one and passes it on.
 */
#include "app/current_repos.hpp"

#include <fmt/format.h>

#include <cstdio>

namespace lvkw_app {

std::vector<lvkw_core::repos::Repo> current_repos(const lvkw_core::manager::Store& store) {
  std::vector<std::vector<lvkw_core::repos::RemoteEntry>> remotes;
  for (const auto& install : store.installs()) {
    auto read = lvkw_core::repos::read_reapack_remotes(install.resource_dir);
    if (!read) {
      // The list must still come: a catalog without these remotes beats none.
      fmt::print(stderr, "lvkw: ReaPack repositories of {} left out: {}\n", install.id, read.error().message());
    }
    // An unreadable file still adds an empty list, so remotes keeps one entry per installation, in
    // the same order.
    remotes.push_back(read ? std::move(*read) : std::vector<lvkw_core::repos::RemoteEntry>{});
  }
  return lvkw_core::repos::effective_repos(remotes, store.repo_settings());
}

ApiResult<std::vector<lvkw_core::repos::Repo>> current_repos() {
  auto store = open_store();
  if (!store) return std::unexpected(std::move(store.error()));
  return current_repos(*store);
}

}  // namespace lvkw_app
