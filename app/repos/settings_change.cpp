/*
 * Runs a command's change under the repository-settings lock and carries the command's own
 * ApiError around the lock's Result, which has room only for a core error.
 */
#include "app/repos/settings_change.hpp"

#include <utility>

namespace lvkw_app {

ApiResult<lvkw_core::repos::RepoSettings> change_repo_settings(Shared& shared, const lvkw_core::manager::Store& store,
                                                              const RepoChange& change,
                                                              std::span<const std::string> keep_on_failure) {
  std::optional<ApiError> refusal;
  auto saved = shared.repo_settings.update(
      store,
      [&](lvkw_core::repos::RepoSettings& settings) -> lvkw_core::Result<void> {
        refusal = change(settings);
        // The lock only needs to know that nothing may be written.
        if (refusal) return std::unexpected(lvkw_core::Error::other(refusal->message));
        return {};
      },
      keep_on_failure);
  // Tested before `saved`: a refusal also makes the update fail, and would otherwise come back as
  // a converted store error.
  if (refusal) return std::unexpected(std::move(*refusal));
  if (!saved) return std::unexpected(ApiError::from(saved.error()));
  return std::move(*saved);
}

}  // namespace lvkw_app
