// The seams of the command layer, with the production choices as defaults:
// fetchers built from the proxy setting, the monotonic clock, the time limits
// of the folder dialog and of ending the program. Tests replace what they
// need; nothing the page sends reaches them.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "core/catalog/catalog.hpp"
#include "core/detect/running.hpp"
#include "core/net/net.hpp"
#include "core/paths.hpp"
#include "core/selfupdate/kind.hpp"
#include "core/selfupdate/manifest.hpp"

namespace lvkw_app {

// The catalog gate's one call of catalog::load_with_repos per load.
using CatalogLoad = std::function<lvkw_core::catalog::Catalog(
    const lvkw_core::net::Fetcher& fetcher, lvkw_core::model::Platform platform,
    const std::filesystem::path& cache_dir, bool force, bool offline, const std::vector<lvkw_core::repos::Repo>& repos)>;

using FetcherFactory = std::function<std::shared_ptr<const lvkw_core::net::Fetcher>(std::string_view proxy)>;

// selfupdate::check against the build's update server and key.
using UpdateCheck = std::function<lvkw_core::Result<lvkw_core::selfupdate::UpdateInfo>(
    const lvkw_core::net::Fetcher& fetcher, std::string_view current, lvkw_core::selfupdate::InstallKind kind)>;
// selfupdate::apply: puts a downloaded build in place of `target`.
using UpdateApply = std::function<lvkw_core::Result<void>(
    lvkw_core::selfupdate::InstallKind kind, const std::filesystem::path& target, const std::filesystem::path& file)>;

struct Services {
  // Catalog loads, adding a repository, the update check.
  FetcherFactory catalog_fetcher = default_catalog_fetcher;
  // Plan downloads and installing an update.
  FetcherFactory download_fetcher = default_download_fetcher;
  CatalogLoad load_catalog = lvkw_core::catalog::load_with_repos;
  lvkw_core::detect::MonotonicClock clock = [] { return std::chrono::steady_clock::now(); };
  // How this program itself was installed; tests choose the kind.
  std::function<lvkw_core::selfupdate::RunningKind()> current_kind = [] {
    return lvkw_core::selfupdate::current_kind();
  };
  // The signed manifest's check; tests bind their own server and key.
  UpdateCheck check_update = default_check_update;
  // Applying an update; tests record the call, so the test program is never replaced.
  UpdateApply apply_update = default_apply_update;
  // The environment and user database the default folders of a new
  // installation are worked out from.
  lvkw_core::paths::EnvSource env = lvkw_core::paths::process_env();
  // How long pick_folder waits for the dialog's answer.
  std::chrono::milliseconds folder_dialog_timeout = std::chrono::seconds(600);
  // How long the program lets the page show its last answer before it ends.
  std::chrono::milliseconds exit_delay{600};
  // How a task waits out such a delay; tests hold it at a gate instead.
  std::function<void(std::chrono::milliseconds)> pause = [](std::chrono::milliseconds delay) {
    std::this_thread::sleep_for(delay);
  };

  static std::shared_ptr<const lvkw_core::net::Fetcher> default_catalog_fetcher(std::string_view proxy);
  static std::shared_ptr<const lvkw_core::net::Fetcher> default_download_fetcher(std::string_view proxy);
  static lvkw_core::Result<lvkw_core::selfupdate::UpdateInfo> default_check_update(
      const lvkw_core::net::Fetcher& fetcher, std::string_view current, lvkw_core::selfupdate::InstallKind kind);
  static lvkw_core::Result<void> default_apply_update(lvkw_core::selfupdate::InstallKind kind,
                                                      const std::filesystem::path& target,
                                                      const std::filesystem::path& file);
};

}  // namespace lvkw_app
