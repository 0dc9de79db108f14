/*
 * Both commands read the settings, stop when offline mode is on, then hand the slow work to a
 * blocking task and wait for it. They are linked by the pending record in the saved update state:
 * an automatic check stores the file it downloaded, and a later install uses that file if it still
 * matches the newest release, downloading only otherwise. The install also takes the run claim
 * before its task starts and keeps it until it fails, finishes without a restart, or is about to
 * end the program.
 */
#include "app/commands/update_commands.hpp"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

#include "app/commands/pending_record.hpp"
#include "core/build_config.hpp"
#include "core/manager/settings.hpp"
#include "core/paths.hpp"
#include "core/selfupdate/download.hpp"
#include "core/selfupdate/state.hpp"

namespace lvkw_app {

namespace fs = std::filesystem;
namespace selfupdate = lvkw_core::selfupdate;
using lvkw_core::Error;
using lvkw_core::util::json::Json;

namespace {

ApiError core_error(const Error& error) { return ApiError::from(error); }

// The settings, or the refusal when the user has turned the network off.
ApiResult<lvkw_core::manager::Settings> online_settings() {
  auto store = open_store();
  if (!store) return std::unexpected(std::move(store.error()));
  // Taken as a value, because the store is local to this function and the caller keeps the
  // settings longer.
  lvkw_core::manager::Settings settings = store->settings();
  if (settings.offline) return std::unexpected(core_error(Error::network("offline mode is on")));
  return settings;
}

std::uint64_t now_seconds() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives a negative count, which the unsigned cast would turn into a huge
  // time: -1 second would become 18446744073709551615.
  if (since_epoch.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

// The running program's update check: the manifest, verified, for its kind.
ApiResult<selfupdate::UpdateInfo> check_running(const Services& services, const lvkw_core::net::Fetcher& fetcher,
                                                selfupdate::InstallKind kind) {
  auto info = services.check_update(fetcher, lvkw_core::build_config::kAppVersion, kind);
  if (!info) return std::unexpected(core_error(info.error()));
  if (info->available && !info->file) {
    // check() never answers so; a seam that did must not reach a download.
    return std::unexpected(core_error(Error::not_found(
        fmt::format("no {} file in release {}", selfupdate::label(kind), info->latest))));
  }
  // From here on, available implies that file is set. Both callers dereference info->file on the
  // strength of that.
  return std::move(*info);
}

ApiResult<fs::path> data_dir() {
  auto dir = lvkw_core::paths::manager_data_dir();
  if (!dir) return std::unexpected(core_error(dir.error()));
  return std::move(*dir);
}

ApiResult<fs::path> download_into_update_dir(const lvkw_core::net::Fetcher& fetcher, const selfupdate::ManifestFile& file,
                                             const lvkw_core::Result<fs::path>& dir) {
  // The folder arrives as an unopened result, so a failure to find it is reported only when a
  // download is needed and does not fail a check that has nothing to fetch.
  if (!dir) return std::unexpected(core_error(dir.error()));
  auto written = selfupdate::download(fetcher, file, *dir);
  if (!written) return std::unexpected(core_error(written.error()));
  return std::move(*written);
}

ApiResult<Json> check_blocking(const Services& services, const std::string& proxy, const std::string& mode) {
  const selfupdate::RunningKind running = services.current_kind();
  const auto fetcher = services.catalog_fetcher(proxy);
  auto info = check_running(services, *fetcher, running.kind);
  // A failed check leaves before the state is loaded, so the stored time of the last check stays
  // as it was.
  if (!info) return std::unexpected(std::move(info.error()));

  auto state_dir = data_dir();
  if (!state_dir) return std::unexpected(std::move(state_dir.error()));
  selfupdate::UpdateState state = selfupdate::UpdateState::load(*state_dir);
  // Changed in memory only until the save below. If the automatic download fails, the function
  // returns first and this time is not stored either.
  state.last_check = now_seconds();
  const lvkw_core::Result<fs::path> update_dir = selfupdate::update_dir();

  if (!info->available) {
    discard_pending(state, update_dir);
  } else if (state.pending && matching_pending(*state.pending, *info, update_dir)) {
    // A matching download is already there, so nothing is fetched again, whatever the mode.
    info->pending = true;
  } else if (mode == "auto" && info->strategy != selfupdate::Strategy::OpenFile) {
    // Any earlier record is replaced, and its file left where it is.
    auto file = download_into_update_dir(*fetcher, *info->file, update_dir);
    if (!file) return std::unexpected(std::move(file.error()));
    // The version, name and hash come from the manifest and the path from the finished download.
    // The record is made only after the download succeeded, so it never names a file that was not
    // written.
    state.pending = selfupdate::Pending{
        .version = info->latest, .name = info->file->name, .path = file->native(), .sha256 = info->file->sha256};
    info->pending = true;
  }

  if (auto saved = selfupdate::UpdateState::save(state, *state_dir); !saved) {
    return std::unexpected(core_error(saved.error()));
  }
  return selfupdate::to_json(*info);
}

// Applies the newest build; gives its strategy.
ApiResult<selfupdate::Strategy> install_blocking(const Services& services, const std::string& proxy) {
  const selfupdate::RunningKind running = services.current_kind();
  const auto fetcher = services.download_fetcher(proxy);
  // The server is asked again instead of relying on an earlier check, so the release applied is
  // the one that is newest now.
  auto info = check_running(services, *fetcher, running.kind);
  if (!info) return std::unexpected(std::move(info.error()));
  if (!info->available) return std::unexpected(core_error(Error::other(std::string(kUpToDateText))));

  auto state_dir = data_dir();
  if (!state_dir) return std::unexpected(std::move(state_dir.error()));
  selfupdate::UpdateState state = selfupdate::UpdateState::load(*state_dir);
  const lvkw_core::Result<fs::path> update_dir = selfupdate::update_dir();

  std::optional<fs::path> file;
  // No match leaves file empty, which leads to the download below just as a missing record does.
  if (state.pending) file = matching_pending(*state.pending, *info, update_dir);
  if (!file) {
    auto downloaded = download_into_update_dir(*fetcher, *info->file, update_dir);
    if (!downloaded) return std::unexpected(std::move(downloaded.error()));
    file = std::move(*downloaded);
  }
  // On failure the function returns before the state is changed or saved, so a recorded download
  // remains on disk for another try.
  if (auto applied = services.apply_update(running.kind, running.target, *file); !applied) {
    return std::unexpected(core_error(applied.error()));
  }
  state.pending.reset();
  if (auto saved = selfupdate::UpdateState::save(state, *state_dir); !saved) {
    return std::unexpected(core_error(saved.error()));
  }
  return info->strategy;
}

// Ends the program once the page has had time to show the answer. The claim
// stays held until just before the exit, so that nothing starts only to be
// cut off by it.
void schedule_exit(Context& ctx, RunClaim claim) {
  // The task outlives this call, so it owns the claim and its own copies of pause and delay. Only
  // the host is held by reference, and it must live until the exit. The lambda is mutable because
  // release changes the captured claim.
  ctx.runtime.spawn([claim = std::move(claim), &host = ctx.host, pause = ctx.services.pause,
                     delay = ctx.services.exit_delay]() mutable {
    pause(delay);
    claim.release();
    host.exit(0);
  });
}

}  // namespace

ApiResult<Json> app_update_check(Context& ctx, const Args&) {
  auto settings = online_settings();
  if (!settings) return std::unexpected(std::move(settings.error()));
  // Capturing services by reference works because this handler waits for the task's result before
  // it returns.
  return from_task(ctx.runtime.run_blocking(
      [&services = ctx.services, proxy = settings->proxy, mode = settings->update_mode]() -> ApiResult<Json> {
        return check_blocking(services, proxy, mode);
      }));
}

ApiResult<Json> app_update_install(Context& ctx, const Args&) {
  auto settings = online_settings();
  if (!settings) return std::unexpected(std::move(settings.error()));
  // Taken after the offline test, so a refused install holds nothing, and before the task, so that
  // no other claimed run can begin between the check for a newer build and its application.
  auto claim = claim_run(ctx.state, kUpdateClaimLabel);
  if (!claim) return std::unexpected(std::move(claim.error()));
  // On a failure the claim's guard lets it go on the way out.
  auto strategy = from_task(ctx.runtime.run_blocking(
      [&services = ctx.services, proxy = settings->proxy]() -> ApiResult<selfupdate::Strategy> {
        return install_blocking(services, proxy);
      }));
  if (!strategy) return std::unexpected(std::move(strategy.error()));

  // With OpenFile the program keeps running, so the claim is released at once; with another
  // strategy it moves into the exit task.
  const bool restart = *strategy != selfupdate::Strategy::OpenFile;
  if (restart) {
    schedule_exit(ctx, std::move(*claim));
  } else {
    claim->release();
  }
  Json answer = Json::object();
  answer["restart"] = restart;
  return answer;
}

}  // namespace lvkw_app
