#include "app/startup_update.hpp"

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

#include "core/build_config.hpp"
#include "core/manager/store.hpp"
#include "core/selfupdate/apply.hpp"
#include "core/version.hpp"

namespace lvkw_app {

namespace fs = std::filesystem;
namespace selfupdate = lvkw_core::selfupdate;
using selfupdate::InstallKind;

namespace {

// Kinds whose build can be put in place before the window opens; packages
// (deb, msi, app bundle) go through their own installers.
constexpr std::array kStartupKinds{InstallKind::WinInstaller, InstallKind::WinPortable, InstallKind::LinuxAppImage,
                                   InstallKind::LinuxBinary, InstallKind::MacBinary};

bool updatable_at_start(InstallKind kind) { return std::ranges::find(kStartupKinds, kind) != kStartupKinds.end(); }

bool newer_than_running(const std::string& version) {
  using lvkw_core::version::Version;
  return Version::parse(version) > Version::parse(lvkw_core::build_config::kAppVersion);
}

// The tests run in this order and stop at the first that fails, so the
// settings are not read and the file not hashed for a record that is
// already out.
bool should_apply(const selfupdate::Pending& pending, const std::optional<fs::path>& file, InstallKind kind,
                  const StartupUpdateSeams& seams) {
  if (!newer_than_running(pending.version)) return false;
  if (seams.update_mode() != "auto") return false;
  if (!updatable_at_start(kind)) return false;
  return file && selfupdate::verify_file(*file, pending.sha256).has_value();
}

void remove_download(const fs::path& file) {
  std::error_code ignored;
  fs::remove(file, ignored);
}

}  // namespace

std::optional<std::string> StartupUpdateSeams::default_update_mode() {
  auto store = lvkw_core::manager::Store::open_default();
  if (!store) return std::nullopt;
  return store->settings().update_mode;
}

bool startup_update() { return startup_update(StartupUpdateSeams{}); }

bool startup_update(const StartupUpdateSeams& seams) {
  const selfupdate::RunningKind running = seams.current_kind();
  selfupdate::cleanup_old(running.target);

  // Without a data folder there is no update state to read or write.
  const auto data_dir = seams.data_dir();
  if (!data_dir) return false;
  selfupdate::UpdateState state = selfupdate::UpdateState::load(*data_dir);
  if (!state.pending) return false;
  const selfupdate::Pending pending = std::move(*state.pending);

  // Whoever can write the state file names the path: only a file inside our
  // download folder is ever hashed, applied or deleted.
  std::optional<fs::path> file;
  if (const auto update_dir = seams.update_dir()) file = selfupdate::pending_file(pending, *update_dir);

  const bool apply = should_apply(pending, file, running.kind, seams);

  // Cleared before anything happens, so a record is tried at most once. When
  // the save fails the record may come back at the next start, which is
  // still better than not starting.
  state.pending.reset();
  (void)selfupdate::UpdateState::save(state, *data_dir);

  if (!file) return false;
  bool applied = false;
  if (apply) applied = seams.apply(running.kind, running.target, *file).has_value();
  remove_download(*file);
  return applied;
}

}  // namespace lvkw_app
