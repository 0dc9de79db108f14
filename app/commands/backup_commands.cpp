/*
 * Looks up the installation and the backup places, does the archive work on the blocking pool and
 * turns the outcome into JSON. Creating and restoring first go through their refusals, then claim
 * the run and pass its cancel flag to the work, and release the claim when the pool has answered.
 * Listing and deleting go straight from the lookups to the work. A task failure and an error of
 * the backup module are separate layers, checked in that order.
 */
#include "app/commands/backup_commands.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/backup_places.hpp"
#include "app/backup_progress.hpp"
#include "app/install_lookup.hpp"
#include "app/install_reach.hpp"
#include "core/backup/create.hpp"
#include "core/backup/listing.hpp"
#include "core/backup/restore.hpp"
#include "core/detect/running.hpp"

namespace lvkw_app {

namespace backup = lvkw_core::backup;
using lvkw_core::Error;
using lvkw_core::model::Install;
using lvkw_core::util::json::Json;

namespace {

// What a missing installation's refusal says is blocked.
constexpr std::string_view kBackupsBlocked = "Backups and restores";

// The answer of blocking work that gave a module Result.
template <class T, class ToJson>
ApiResult<Json> answer_of(TaskResult<lvkw_core::Result<T>> outcome, ToJson to_json) {
  // The outer result tells whether the task ran to its end, the inner one what the module
  // answered. The outer one must be checked first, since there is no inner one to read when the
  // task failed.
  if (!outcome) return std::unexpected(api_err(outcome.error()));
  if (!*outcome) return std::unexpected(ApiError::from(outcome->error()));
  return to_json(**outcome);
}

}  // namespace

ApiResult<Json> list_backups(Context& ctx, const Args& args) {
  auto install = find_install(args.get<std::string>("installId"));
  if (!install) return std::unexpected(std::move(install.error()));
  auto places = backup_places();
  if (!places) return std::unexpected(std::move(places.error()));
  // The listing gives a plain list rather than a module Result, so the task's failure is the only
  // one to check.
  auto items = ctx.runtime.run_blocking(
      [&] { return backup::list(places->folder, places->register_path, install->id); });
  if (!items) return std::unexpected(api_err(items.error()));

  // Sums just the items listed: sizes 100 and 250 give 350, and an installation without backups
  // gives 0 with an empty array.
  std::uint64_t total_bytes = 0;
  Json listed = Json::array();
  for (const backup::BackupInfo& item : *items) {
    total_bytes += item.size;
    listed.push_back(backup::to_json(item));
  }
  Json answer = Json::object();
  answer["dir"] = lvkw_core::model::path_text(places->folder);
  answer["isDefault"] = places->is_default;
  answer["items"] = std::move(listed);
  answer["totalBytes"] = total_bytes;
  return answer;
}

ApiResult<Json> create_backup(Context& ctx, const Args& args) {
  auto install = find_install(args.get<std::string>("installId"));
  if (!install) return std::unexpected(std::move(install.error()));
  // Refused before the claim, so an installation that cannot be reached does not occupy the run.
  if (auto refused = unreachable_refusal(*install, kBackupsBlocked)) return std::unexpected(std::move(*refused));
  auto claim = claim_run(ctx.state, install->id);
  if (!claim) return std::unexpected(std::move(claim.error()));
  auto places = backup_places();
  if (!places) return std::unexpected(std::move(places.error()));

  auto outcome = ctx.runtime.run_blocking([&] {
    // The progress callback is made inside the work, and the word passed here tells a backup's
    // events from a restore's.
    auto progress = backup_progress(ctx.host, install->id, "backup", ctx.services.clock);
    return backup::create(*install, places->folder, places->register_path, "manual", progress, &claim->cancel_flag());
  });
  // Released before the outcome is looked at, so success and failure take the same way.
  claim->release();
  return answer_of(std::move(outcome), [](const backup::BackupInfo& info) { return backup::to_json(info); });
}

ApiResult<Json> restore_backup(Context& ctx, const Args& args) {
  auto install = find_install(args.get<std::string>("installId"));
  if (!install) return std::unexpected(std::move(install.error()));
  // Nothing to restore into: the safety backup would be empty and the
  // restore would make the folder anew where it was.
  if (auto refused = unreachable_refusal(*install, kBackupsBlocked)) return std::unexpected(std::move(*refused));
  // Refused before the claim, so a REAPER left open blocks no other run.
  if (install->program_dir) {
    // An installation without a program folder gives nothing to look for, and the restore goes on
    // without this check.
    const auto running = lvkw_core::detect::reaper_running(*install->program_dir);
    if (running.found) return std::unexpected(ApiError::from(Error::reaper_running(fmt::format("pid {}", running.pid))));
  }
  auto claim = claim_run(ctx.state, install->id);
  if (!claim) return std::unexpected(std::move(claim.error()));
  auto places = backup_places();
  if (!places) return std::unexpected(std::move(places.error()));

  const std::string& name = args.get<std::string>("backupId");
  // The pointer is null when the argument was left out, which therefore means the same as false.
  const bool* trust = args.get_if<bool>("trustUnverified");
  const bool trust_unverified = trust != nullptr && *trust;
  auto outcome = ctx.runtime.run_blocking([&] {
    auto progress = backup_progress(ctx.host, install->id, "restore", ctx.services.clock);
    // The flag comes from the claim taken above, so a cancel aimed at this claim reaches this
    // restore.
    return backup::restore(*install, places->folder, places->register_path, name, trust_unverified, progress,
                           &claim->cancel_flag());
  });
  claim->release();
  return answer_of(std::move(outcome), [](const backup::RestoreReport& report) { return backup::to_json(report); });
}

// Reachability is not asked here: the deletion works on the backup folder and the register, so it
// does not depend on the installation's own folder being there.
ApiResult<Json> delete_backup(Context& ctx, const Args& args) {
  auto install = find_install(args.get<std::string>("installId"));
  if (!install) return std::unexpected(std::move(install.error()));
  auto places = backup_places();
  if (!places) return std::unexpected(std::move(places.error()));
  const std::string& name = args.get<std::string>("backupId");
  auto outcome = ctx.runtime.run_blocking([&] { return backup::delete_(places->folder, places->register_path, name); });
  // The same two checks as in answer_of, written out because success has no value to convert.
  if (!outcome) return std::unexpected(api_err(outcome.error()));
  if (!*outcome) return std::unexpected(ApiError::from(outcome->error()));
  return Json();
}

}  // namespace lvkw_app
