// The interface's files, embedded at build time (every file under app/ui/,
// deflated), and the bridge script that the window and the test bench inject.
// Nothing is read from disk at run time, so no request can reach a path that
// is not in the table.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lvkw_app {

// Sent with every response of the interface. Commands travel through the
// window's message handler, which no policy governs, so connections are
// limited to the page's own origin.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; connect-src 'self'; img-src 'self' data:; "
    "style-src 'self' 'unsafe-inline'; font-src 'self'";

struct ServedAsset {
  std::string bytes;            // inflated
  std::string_view mime_type;   // e.g. "text/javascript; charset=utf-8"
};

// The file at exactly this path ("/index.html", "/js/app.js", ...), or
// nothing.
std::optional<ServedAsset> find_asset(std::string_view path);

// Every served path, in table order.
std::vector<std::string_view> asset_paths();

// The background colour a style sheet gives the page: the value of its first
// `--bg` variable when that is "#RRGGBB", else empty.
std::string css_background(std::string_view css);

// The page's background as /css/app.css sets it. The window shows it from
// its first frame on, before the page has drawn anything.
std::string page_background();

// app/shell/bridge.js: defines makeBridge(post).
extern const std::string_view BRIDGE_SCRIPT;

// BRIDGE_SCRIPT wrapped as a user script that adds only the bridge global,
// with the JavaScript expression `post_expression` as its post function.
std::string bridge_user_script(std::string_view post_expression);

}  // namespace lvkw_app
