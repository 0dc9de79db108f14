// Applies a pending self-update at start. True: the update was applied and
// the program must end now, before the window is used.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/services.hpp"
#include "core/error.hpp"
#include "core/paths.hpp"
#include "core/selfupdate/kind.hpp"
#include "core/selfupdate/state.hpp"

namespace lvkw_app {

// What the start-up update looks at and acts through; the defaults are the
// running program's own. Tests replace them so that the test program is
// never replaced and no real home is read.
struct StartupUpdateSeams {
  std::function<lvkw_core::selfupdate::RunningKind()> current_kind = [] {
    return lvkw_core::selfupdate::current_kind();
  };
  // Where update-state.json lives.
  std::function<lvkw_core::Result<std::filesystem::path>()> data_dir = [] {
    return lvkw_core::paths::manager_data_dir();
  };
  // The download folder; a pending record is trusted only inside it.
  std::function<lvkw_core::Result<std::filesystem::path>()> update_dir = [] {
    return lvkw_core::selfupdate::update_dir();
  };
  // The settings' updateMode; none when the store cannot be opened.
  std::function<std::optional<std::string>()> update_mode = default_update_mode;
  UpdateApply apply = Services::default_apply_update;

  static std::optional<std::string> default_update_mode();
};

bool startup_update();
bool startup_update(const StartupUpdateSeams& seams);

}  // namespace lvkw_app
