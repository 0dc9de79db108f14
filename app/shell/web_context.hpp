// The web context of the window: its data folders and the "lvkw" scheme,
// which serves the embedded files under the content-security policy.
#pragma once

#include <functional>
#include <string_view>

typedef struct _WebKitWebContext WebKitWebContext;

namespace lvkw_app::shell {

// A new context, set up before anything loads. Local storage lives in
// "webview" folders under the data and cache folders, so it survives a
// restart; when either folder cannot be found the storage is ephemeral.
// Either hook may be empty.
struct SchemeHooks {
  std::function<void(std::string_view path)> on_served;
  // A request the scheme answered with an error (unknown path, other origin).
  std::function<void(std::string_view uri)> on_refused;
};
WebKitWebContext* app_web_context(SchemeHooks hooks);

}  // namespace lvkw_app::shell
