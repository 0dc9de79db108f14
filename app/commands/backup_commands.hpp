// The commands over the backups of one installation: list, create, restore
// and delete. Create and restore hold the run claim for their whole work,
// clear the cancel flag once they have it (so cancel_apply can stop them)
// and send "backup_progress"; listing and deleting take no claim and leave
// the cancel flag alone.
#pragma once

#include "app/handler/context.hpp"

namespace lvkw_app {

// "installId" -> {"dir", "isDefault", "items", "totalBytes"}.
ApiResult<lvkw_core::util::json::Json> list_backups(Context& ctx, const Args& args);
// "installId" -> the new archive's BackupInfo.
ApiResult<lvkw_core::util::json::Json> create_backup(Context& ctx, const Args& args);
// "installId", "backupId", "trustUnverified"? -> the RestoreReport.
ApiResult<lvkw_core::util::json::Json> restore_backup(Context& ctx, const Args& args);
// "installId", "backupId" -> null.
ApiResult<lvkw_core::util::json::Json> delete_backup(Context& ctx, const Args& args);

}  // namespace lvkw_app
