// What a settings record must satisfy before it is stored, beyond what its
// reader already refused: a usable proxy and a usable backup folder.
#pragma once

#include <optional>
#include <string_view>

namespace lvkw_app {

// Why the `backupDir` setting cannot name the backup folder, or none. Blanks
// around it are ignored and a blank setting means the default folder; a
// folder that does not exist yet is fine (the first backup creates it).
std::optional<std::string_view> backup_dir_refusal(std::string_view backup_dir);

}  // namespace lvkw_app
