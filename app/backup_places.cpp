/*
 * Resolves the backup folder and the register path in three steps (store, folder, data folder) and
 * returns the first failure as an ApiError.
 */
#include "app/backup_places.hpp"

#include <utility>

#include "core/backup/register.hpp"
#include "core/paths.hpp"
#include "core/util/utf8.hpp"

namespace lvkw_app {

ApiResult<BackupPlaces> backup_places() {
  auto store = open_store();
  if (!store) return std::unexpected(std::move(store.error()));
  const std::string backup_dir = store->settings().backup_dir;
  // root gets the setting untrimmed; the trim below only decides is_default, so two spaces yield
  // true.
  auto folder = lvkw_core::backup::root(backup_dir);
  if (!folder) return std::unexpected(ApiError::from(folder.error()));
  auto data = lvkw_core::paths::manager_data_dir();
  if (!data) return std::unexpected(ApiError::from(data.error()));
  return BackupPlaces{
      .folder = std::move(*folder),
      .register_path = *data / "backups.json",
      .is_default = lvkw_core::util::utf8::trim(backup_dir).empty(),
  };
}

}  // namespace lvkw_app
