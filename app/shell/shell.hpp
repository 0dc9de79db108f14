// The window shell: one GTK application with one WebKit window that serves
// the embedded interface, carries the bridge between the page and the
// command layer, and keeps the program a single instance per user.
//
// This header includes neither GTK nor WebKit; the program and the probe
// start the shell through run() alone.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatcher.hpp"
#include "app/services.hpp"

namespace lvkw_app::shell {

using OpenResult = std::expected<void, std::string>;

// The desktop opener: nothing on success, else its error text.
struct Opener {
  std::function<OpenResult(std::string_view address)> open_url;
  std::function<OpenResult(const std::filesystem::path& path)> open_detached;
  std::function<OpenResult(const std::filesystem::path& path)> reveal;
};

// GIO for addresses and files; the file manager over D-Bus for reveal.
Opener desktop_opener();

// The window's page as the probe drives it. Main thread only.
class Page {
 public:
  virtual ~Page() = default;
  using ScriptDone = std::function<void(std::expected<std::string, std::string> json)>;
  // Runs `body` as the body of an async function in the page and gives the
  // JSON text of what it returns (awaited), or the error's text.
  virtual void run_script(std::string body, ScriptDone done) = 0;
  virtual std::string address() const = 0;
  // Writes a PNG of the view; false when it cannot.
  virtual void snapshot(std::filesystem::path png, std::function<void(bool)> done) = 0;
  virtual void resize(int width, int height) = 0;
  // A left click at this point of the view, as the pointer would give it,
  // with Ctrl held when `control`.
  virtual void click(int x, int y, bool control) = 0;
  virtual void hide() = 0;
  // As the title bar's close button does.
  virtual void close() = 0;
};

struct Options {
  Services services;
  Opener opener = desktop_opener();
  std::function<bool()> startup_update;  // empty: the real one
  // JavaScript console lines go to standard output.
  bool console_to_stdout = false;
  // After the Commands is built, before anything is served (tests replace handlers).
  std::function<void(Commands&)> on_commands;
  // Once at start-up, before the window exists (early events, for tests).
  std::function<void(Host&)> on_host;
  // Once, when the page first finished loading.
  std::function<void(Page&)> on_first_load;
  // Each path the scheme served.
  std::function<void(std::string_view path)> on_served;
  // Each address the scheme could not serve.
  std::function<void(std::string_view uri)> on_refused;
  // Scripts the page runs at its start, after the bridge script (tests watch
  // the page's errors from its first line).
  std::vector<std::string> user_scripts;
  // Each step of bringing the window forward for a later start.
  std::function<void(std::string_view step)> on_raise;
};

// Runs the program and ends the process with its status: 101 without a
// display or when the application cannot register, 0 for a second start,
// otherwise the status of the window's end or of Host::exit. Static
// destructors do not run and running work is cut off where it is.
[[noreturn]] void run(Options options);

}  // namespace lvkw_app::shell
