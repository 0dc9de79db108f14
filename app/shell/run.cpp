// Start-up of the program:
//   1. a display (else 101);
//   2. the approved hosts from the repository settings, the store dropped;
//   3. the GTK application, the Host, the shared state and the dispatcher;
//   4. registration (else 101): a start that finds the name taken on the
//      session bus hands over to that instance and ends with its status;
//   5. "startup" (primary only): the lock file, held elsewhere, ends the
//      process with 0; a pending update applied ends it with 0 at once;
//      otherwise APP is set;
//   6. "command-line": the first opens the window, later ones raise it.
// The end: g_application_run returns and the process ends with _exit, so
// running work is cut off where it is and no destructor waits for it.
#include <cstdio>
#include <memory>

#include <gtk/gtk.h>
#include <unistd.h>

#include "app/app_identity.hpp"
#include "app/shell/instance_lock.hpp"
#include "app/shell/main_thread.hpp"
#include "app/shell/main_window.hpp"
#include "app/shell/shell.hpp"
#include "app/shell/shell_host.hpp"
#include "app/startup_update.hpp"
#include "core/manager/store.hpp"
#include "core/net/policy.hpp"
#include "core/paths.hpp"

namespace lvkw_app::shell {

namespace {

constexpr const char* kFailurePrefix = "error while running LV-Kestrelwarden: ";

[[noreturn]] void end_process(int status) {
  std::fflush(nullptr);
  ::_exit(status);
}

void load_approved_hosts() {
  auto store = lvkw_core::manager::Store::open_default();
  if (!store) {
    std::fprintf(stderr, "lvkw: cannot open the store, no host is approved: %s\n", store.error().message().c_str());
    return;
  }
  lvkw_core::net::set_approved_hosts(store->repo_settings().approved_hosts);
}

struct App {
  Options options;
  GtkApplication* gtk = nullptr;
  std::unique_ptr<ShellHost> host;
  Shared shared;
  std::unique_ptr<Commands> commands;
  MainWindow* window = nullptr;
  bool first_load_seen = false;
};

// One instance per user whatever the environment. The bus name alone is not
// enough: without a session bus GApplication quietly runs every start as its
// own instance, and an instance on one bus (or none) never sees a start on
// another. So every primary start takes the lock file too; a start that
// could hand over on the bus never gets here.
void take_instance_guard() {
  auto dir = lvkw_core::paths::manager_data_dir();
  if (!dir) {
    std::fprintf(stderr, "lvkw: no data folder, so no instance lock: %s\n", dir.error().message().c_str());
    return;
  }
  const InstanceLock lock = take_instance_lock(*dir);
  if (lock.outcome == LockOutcome::Busy) {
    std::fputs("LV-Kestrelwarden is already running\n", stderr);
    end_process(0);
  }
  if (lock.outcome == LockOutcome::Failed) std::fprintf(stderr, "lvkw: %s\n", lock.error.c_str());
}

void on_startup(GApplication*, gpointer data) {
  auto* app = static_cast<App*>(data);
  take_instance_guard();
  const bool applied = app->options.startup_update ? app->options.startup_update() : startup_update();
  if (applied) end_process(0);
  app->commands->app().set(*app->host);
  if (app->options.on_host) app->options.on_host(*app->host);
}

void open_window(App* app) {
  WindowHooks hooks;
  hooks.commands = app->commands.get();
  hooks.console_to_stdout = app->options.console_to_stdout;
  hooks.open_url = [host = app->host.get()](std::string_view address) { return host->open_url(address); };
  hooks.on_served = app->options.on_served;
  hooks.on_refused = app->options.on_refused;
  hooks.user_scripts = app->options.user_scripts;
  hooks.on_load_finished = [app] {
    app->host->page_loaded();
    if (app->first_load_seen) return;
    app->first_load_seen = true;
    if (app->options.on_first_load) app->options.on_first_load(*app->window);
  };
  app->window = MainWindow::open(app->gtk, std::move(hooks));
  app->host->attach(app->window);
}

int on_command_line(GApplication*, GApplicationCommandLine*, gpointer data) {
  auto* app = static_cast<App*>(data);
  if (app->window == nullptr) {
    open_window(app);
  } else {
    app->window->raise(app->options.on_raise);
  }
  return 0;
}

}  // namespace

void run(Options options) {
  // GTK's own failure would end with 1 and its own text.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("error while running LV-Kestrelwarden: cannot open display\n", stderr);
    end_process(101);
  }
  load_approved_hosts();

  auto* app = new App;
  app->options = std::move(options);
  const std::string id(kAppId);
  app->gtk = gtk_application_new(id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  app->host = std::make_unique<ShellHost>(app->options.opener, app->gtk);
  app->commands = std::make_unique<Commands>(app->shared, *app->host, app->options.services);
  if (app->options.on_commands) app->options.on_commands(*app->commands);
  g_signal_connect(app->gtk, "startup", G_CALLBACK(on_startup), app);
  g_signal_connect(app->gtk, "command-line", G_CALLBACK(on_command_line), app);

  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app->gtk), nullptr, &error)) {
    std::fprintf(stderr, "%s%s\n", kFailurePrefix, error != nullptr ? error->message : "cannot register");
    end_process(101);
  }
  // The argument list is not read: only the program name goes on.
  char program[] = "lv-kestrelwarden";
  char* argv[] = {program, nullptr};
  const int status = g_application_run(G_APPLICATION(app->gtk), 1, argv);
  stop_main_jobs();
  const int asked = app->host->exit_status();
  end_process(asked >= 0 ? asked : status);
}

}  // namespace lvkw_app::shell
