// Start-up figures of the real window: when the window is first shown, what
// its frames on the screen look like from then on, and when the page reached
// its marks (first paint, the boot texts, the dashboard drawn). Every time is
// in ms since the process was started.
#pragma once

#include <functional>
#include <string>

#include "app/shell/shell.hpp"
#include "core/util/json.hpp"

namespace lvkw_probe {

// Milliseconds since this process was started, from the kernel's record of
// its start (so the dynamic loading before main counts too).
long since_process_start_ms();

// Run at the page's start: records in `window.__lvkwStartup` the wall-clock
// times (ms since the epoch) of the first contentful paint, each new boot
// text and the page's first frame after the start: the dashboard drawn, or
// the empty dashboard of a home without installations.
extern const char* const kStartupMarks;

struct StartupWatch {
  std::function<void(const lvkw_core::util::json::Json&)> print;
  // Called once with the figures; `ok` when the window never showed a light
  // frame, the first it drew was dark, the page has started, and its first
  // screen was laid out with its own fonts at hand.
  std::function<void(bool ok)> finish;
};

// Samples the window "main" on the screen every few milliseconds from the
// main loop, from before it is shown until the page has started. Call
// before the shell runs; `on_first_load` hands it the page.
class StartupWatcher {
 public:
  static StartupWatcher* start(StartupWatch watch);  // lives until the process ends
  void page_loaded(lvkw_app::shell::Page& page);

 private:
  explicit StartupWatcher(StartupWatch watch) : watch_(std::move(watch)) {}
  bool sample();
  void poll_page();
  void report(const lvkw_core::util::json::Json& marks);

  StartupWatch watch_;
  lvkw_app::shell::Page* page_ = nullptr;
  long shown_ms_ = -1;
  long first_painted_ms_ = -1;
  long first_dark_ms_ = -1;
  long load_finished_ms_ = -1;
  int samples_ = 0;
  int light_samples_ = 0;
  std::string first_painted_frame_;  // "dark", "light" or "mixed"; empty until one was painted
  lvkw_core::util::json::Json changes_ = lvkw_core::util::json::Json::array();
  bool asking_ = false;  // a question to the page is out
  bool stopped_ = false;
};

}  // namespace lvkw_probe
