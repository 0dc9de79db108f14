// The application's identity on the desktop. The name and version live in
// the generated core/build_config.hpp.
#pragma once

#include <string_view>

namespace lvkw_app {

// Keys the single-instance guard and names the GTK application.
inline constexpr std::string_view kAppId = "de.lumivester.kestrelwarden";

}  // namespace lvkw_app
