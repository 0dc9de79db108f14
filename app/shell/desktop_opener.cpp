// The desktop opener: GIO launches the user's handler, never a shell, so no
// part of an address or path is ever read as a command.
#include <gio/gio.h>

#include "app/shell/shell.hpp"

namespace lvkw_app::shell {

namespace {

OpenResult launch_uri(const char* uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri, nullptr, &error)) return {};
  std::string text = error != nullptr ? error->message : "cannot open " + std::string(uri);
  g_clear_error(&error);
  return std::unexpected(std::move(text));
}

OpenResult launch_path(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  OpenResult result = launch_uri(uri);
  g_free(uri);
  g_object_unref(file);
  return result;
}

// The file manager's ShowItems selects the item in its folder.
bool show_in_file_manager(const std::filesystem::path& path) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&items, "s", uri);
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  g_free(uri);
  g_object_unref(file);
  g_object_unref(bus);
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace

Opener desktop_opener() {
  return Opener{
      .open_url = [](std::string_view address) { return launch_uri(std::string(address).c_str()); },
      .open_detached = [](const std::filesystem::path& path) { return launch_path(path); },
      .reveal =
          [](const std::filesystem::path& path) -> OpenResult {
        if (show_in_file_manager(path)) return {};
        return launch_path(path);
      },
  };
}

}  // namespace lvkw_app::shell
