// The effective repository list as it stands now: the built-in repositories,
// the ReaPack remotes of every managed installation (in list order) and the
// user's repositories, each repository once, as its first source names it.
// Read afresh on every call; nothing is kept.
#pragma once

#include <vector>

#include "app/api_error.hpp"
#include "core/manager/store.hpp"
#include "core/repos.hpp"

namespace lvkw_app {

// Never fails. An installation whose reapack.ini is there but cannot be read
// adds no remotes; that is said on standard error.
std::vector<lvkw_core::repos::Repo> current_repos(const lvkw_core::manager::Store& store);

// The same over a store opened afresh; fails only when there is no data folder.
ApiResult<std::vector<lvkw_core::repos::Repo>> current_repos();

}  // namespace lvkw_app
