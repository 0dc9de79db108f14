// Where the backup commands find the backups of this computer: the backup
// folder from the `backupDir` setting, read afresh on every call, and the
// checksum register in the data folder.
#pragma once

#include <filesystem>

#include "app/api_error.hpp"

namespace lvkw_app {

struct BackupPlaces {
  std::filesystem::path folder;
  std::filesystem::path register_path;  // <data folder>/backups.json
  // The setting is empty or only white space: the folder is the default one.
  bool is_default = true;
};

// Fails only when the data folder is unusable: then there is neither a safe
// default backup folder nor a register.
ApiResult<BackupPlaces> backup_places();

}  // namespace lvkw_app
