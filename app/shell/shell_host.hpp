// The Host of the window: events to the page, the desktop opener, the
// folder dialog and ending the program. Callable from any thread; what needs
// GTK or WebKit goes to the main thread through run_on_main.
#pragma once

#include <atomic>
#include <deque>
#include <string>

#include "app/host.hpp"
#include "app/shell/main_window.hpp"
#include "app/shell/shell.hpp"

namespace lvkw_app::shell {

class ShellHost final : public Host {
 public:
  ShellHost(Opener opener, GtkApplication* app) : opener_(std::move(opener)), app_(app) {}

  void emit(std::string_view event, const lvkw_core::util::json::Json& payload) override;
  std::expected<void, std::string> open_url(std::string_view address) override;
  std::expected<void, std::string> open_detached(const std::filesystem::path& path) override;
  std::expected<void, std::string> reveal(const std::filesystem::path& path) override;
  bool post_folder_dialog(std::string title, FolderDone done) override;
  void exit(int status) override;

  // Main thread: the window that events go to, and the end of its load,
  // when the held events go out in order.
  void attach(MainWindow* window) { window_ = window; }
  void page_loaded();

  // The status Host::exit asked for; -1 when it was not called.
  int exit_status() const { return exit_status_.load(); }

 private:
  void send(std::string script);  // main thread

  const Opener opener_;
  GtkApplication* const app_;
  std::atomic<int> exit_status_{-1};
  MainWindow* window_ = nullptr;      // main thread only
  std::deque<std::string> waiting_;   // main thread only
};

// The script that hands one event to the page's bridge: the name and the
// payload's JSON text, each as a JSON string.
std::string emit_script(std::string_view event, const lvkw_core::util::json::Json& payload);

}  // namespace lvkw_app::shell
