// The probe's checks, run one after another in the window's page.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/host.hpp"
#include "app/shell/shell.hpp"
#include "core/util/json.hpp"

namespace lvkw_probe {

// Emitted twice by the probe before the page exists.
inline constexpr std::string_view kEarlyEvent = "probe_early";

struct ProbeSetup {
  lvkw_app::shell::Page* page = nullptr;
  lvkw_app::Host* host = nullptr;
  std::set<std::string> only;  // empty: every check
  bool expect_storage = false;
  bool claim_check = false;
  std::string snapshot;  // where the screen picture goes; empty: no picture
  std::function<std::vector<std::string>()> opener_calls;
  std::function<void(const lvkw_core::util::json::Json&)> print;
  std::function<long()> since_start_ms;
  std::function<void(bool all_ok)> finish;
};

// Starts the checks on the main thread; `finish` runs after the last.
void run_checks(ProbeSetup setup);

}  // namespace lvkw_probe
