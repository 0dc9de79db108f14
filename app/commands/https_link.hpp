// The one test an address passes before the desktop opens it: an https
// address with a host and without credentials, written without any white
// space or control character.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lvkw_app {

// The normalised written form of `text` (what the desktop opener gets), or
// none when it may not be opened. The text is not trimmed: a blank or a
// control character anywhere refuses it, since the address parser would
// silently drop some of them and the page would open something else than it
// showed.
std::optional<std::string> https_link(std::string_view text);

}  // namespace lvkw_app
