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
#include <vector>

#include "core/catalog.hpp"
#include "core/net.hpp"
#include "core/running.hpp"
#include "core/selfupdate/kind.hpp"

namespace lvkw_app {

// The catalog gate's one call of catalog::load_with_repos per load.
using CatalogLoad = std::function<lvkw_core::catalog::Catalog(
    const lvkw_core::net::Fetcher& fetcher, lvkw_core::model::Platform platform,
    const std::filesystem::path& cache_dir, bool force, bool offline, const std::vector<lvkw_core::repos::Repo>& repos)>;

using FetcherFactory = std::function<std::shared_ptr<const lvkw_core::net::Fetcher>(std::string_view proxy)>;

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
  // How long pick_folder waits for the dialog's answer.
  std::chrono::milliseconds folder_dialog_timeout = std::chrono::seconds(600);
  // How long the program lets the page show its last answer before it ends.
  std::chrono::milliseconds exit_delay{600};

  static std::shared_ptr<const lvkw_core::net::Fetcher> default_catalog_fetcher(std::string_view proxy);
  static std::shared_ptr<const lvkw_core::net::Fetcher> default_download_fetcher(std::string_view proxy);
};

}  // namespace lvkw_app
