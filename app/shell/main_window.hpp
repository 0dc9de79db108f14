// The window "main" and its web view: the lvkw scheme, the bridge handler,
// the navigation lock and the event line to the page. Created once on the
// main thread and never destroyed: the process ends with the window.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/shell.hpp"

typedef struct _GtkApplication GtkApplication;

namespace lvkw_app::shell {

inline constexpr std::string_view kAppPagePrefix = "lvkw://app/";
inline constexpr std::string_view kStartAddress = "lvkw://app/index.html";

struct WindowHooks {
  Commands* commands = nullptr;
  bool console_to_stdout = false;
  std::function<OpenResult(std::string_view address)> open_url;
  std::function<void(std::string_view path)> on_served;
  std::function<void(std::string_view uri)> on_refused;
  std::vector<std::string> user_scripts;  // run at the page's start, after the bridge's
  // Every finished load of the page (the event line is flushed then).
  std::function<void()> on_load_finished;
};

class MainWindow final : public Page {
 public:
  // Builds the window, the view and its context and starts loading the page.
  static MainWindow* open(GtkApplication* app, WindowHooks hooks);
  // Defined where Parts is complete.
  ~MainWindow() override;

  // Events queue until the page has finished loading.
  bool page_loaded() const;
  void evaluate(const std::string& script);
  // Brings the window forward: deiconify, show, present.
  void raise(const std::function<void(std::string_view step)>& on_step);

  void run_script(std::string body, ScriptDone done) override;
  std::string address() const override;
  void snapshot(std::filesystem::path png, std::function<void(bool)> done) override;
  void resize(int width, int height) override;
  void click(int x, int y, bool control) override;
  void hide() override;
  void close() override;

  struct Parts;

 private:
  explicit MainWindow(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace lvkw_app::shell
