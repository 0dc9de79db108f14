#include "app/shell/shell_host.hpp"

#include <gtk/gtk.h>

#include "app/shell/main_thread.hpp"

namespace lvkw_app::shell {

namespace json = lvkw_core::util::json;

std::string emit_script(std::string_view event, const json::Json& payload) {
  return "window.__LVKW_BRIDGE__._emit(" + json::compact(json::Json(std::string(event))) + "," +
         json::compact(json::Json(json::compact(payload))) + ")";
}

void ShellHost::emit(std::string_view event, const json::Json& payload) {
  run_on_main([this, script = emit_script(event, payload)]() mutable { send(std::move(script)); });
}

void ShellHost::send(std::string script) {
  waiting_.push_back(std::move(script));
  page_loaded();
}

void ShellHost::page_loaded() {
  while (!waiting_.empty() && window_ != nullptr && window_->page_loaded()) {
    window_->evaluate(waiting_.front());
    waiting_.pop_front();
  }
}

std::expected<void, std::string> ShellHost::open_url(std::string_view address) { return opener_.open_url(address); }

std::expected<void, std::string> ShellHost::open_detached(const std::filesystem::path& path) {
  return opener_.open_detached(path);
}

std::expected<void, std::string> ShellHost::reveal(const std::filesystem::path& path) { return opener_.reveal(path); }

bool ShellHost::post_folder_dialog(std::string title, FolderDone done) {
  auto answer = std::make_shared<FolderDone>(std::move(done));
  return run_on_main([title = std::move(title), answer] {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    auto* keep = new std::shared_ptr<FolderDone>(answer);
    g_signal_connect_data(
        dialog, "response",
        G_CALLBACK(+[](GtkNativeDialog* self, gint response, gpointer data) {
          auto& send = **static_cast<std::shared_ptr<FolderDone>*>(data);
          FolderChoice choice;
          if (response == GTK_RESPONSE_ACCEPT) {
            if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(self))) {
              choice = name;
              g_free(name);
            }
          }
          send(std::move(choice));
          g_object_unref(self);
        }),
        keep, [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<FolderDone>*>(data); },
        GConnectFlags{});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
}

void ShellHost::exit(int status) {
  exit_status_.store(status);
  run_on_main([app = app_] { g_application_quit(G_APPLICATION(app)); });
}

}  // namespace lvkw_app::shell
