// What a settings record must satisfy before it is stored, beyond what its
// reader already refused: a usable proxy and a usable backup folder.
#pragma once

#include <optional>
#include <string_view>

#include "app/api_error.hpp"
#include "core/manager/settings.hpp"

namespace lvkw_app {

// Why the `backupDir` setting cannot name the backup folder, or none. Blanks
// around it are ignored and a blank setting means the default folder; a
// folder that does not exist yet is fine (the first backup creates it).
std::optional<std::string_view> backup_dir_refusal(std::string_view backup_dir);

// The checks before a settings record is stored, first failure wins: the
// proxy (the network layer's refusal), then the backup folder (`unsupported`
// with the refusal above).
ApiResult<void> check_settings(const lvkw_core::manager::Settings& settings);

}  // namespace lvkw_app
