// One change of repos.json by a repository command, through the shared
// repository-settings lock, where the change itself may refuse with the
// command's own ApiError after seeing the file as it is now. A refusal, like
// a failed read, leaves the file unwritten.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>

#include "app/api_error.hpp"
#include "app/shared.hpp"
#include "core/manager/store.hpp"
#include "core/repos.hpp"

namespace lvkw_app {

// Changes the settings in place, or answers the refusal.
using RepoChange = std::function<std::optional<ApiError>(lvkw_core::repos::RepoSettings&)>;

// The saved settings; the change's refusal as it gave it; a store failure as
// ApiError::from, `keep_on_failure` then staying allowed for the run.
ApiResult<lvkw_core::repos::RepoSettings> change_repo_settings(Shared& shared, const lvkw_core::manager::Store& store,
                                                              const RepoChange& change,
                                                              std::span<const std::string> keep_on_failure = {});

}  // namespace lvkw_app
