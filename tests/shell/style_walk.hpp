// The style walk: every route of the real window drawn once, with the plan
// drawer and the set-up assistant open, one PNG each, and the page's errors
// gathered from its first line on.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/shell/shell.hpp"
#include "core/util/json.hpp"

namespace lvkw_probe {

// Run at the page's start: keeps page errors, failed loads, unhandled
// rejections and policy violations in `window.__walkProblems`.
extern const char* const kProblemCollector;

struct WalkSetup {
  lvkw_app::shell::Page* page = nullptr;
  std::filesystem::path shots;  // the folder the PNGs go to
  std::function<std::vector<std::string>()> served;   // paths served so far
  std::function<std::vector<std::string>()> refused;  // addresses refused so far
  std::function<void(const lvkw_core::util::json::Json&)> print;
  std::function<void(bool all_ok)> finish;
};

// Starts the walk on the main thread; `finish` runs after the last step.
void run_walk(WalkSetup setup);

}  // namespace lvkw_probe
