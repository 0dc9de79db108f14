// The repositories ReaPack lists on a fresh set-up, in its own order. The
// catalog reads two of them (ReaTeam Scripts and ReaTeam Extensions) as
// sources of its own, through the same addresses.
#pragma once

#include <array>
#include <string_view>

namespace lvkw_core::registry {

inline constexpr std::string_view kReaTeamScriptsUrl = "https://github.com/ReaTeam/ReaScripts/raw/master/index.xml";
inline constexpr std::string_view kReaTeamExtensionsUrl = "https://github.com/ReaTeam/Extensions/raw/master/index.xml";

struct DefaultRemote {
  std::string_view name;
  std::string_view url;
};

inline constexpr std::array<DefaultRemote, 8> kDefaultRemotes{{
    {"ReaPack", "https://reapack.com/index.xml"},
    {"ReaTeam Scripts", kReaTeamScriptsUrl},
    {"ReaTeam JSFX", "https://github.com/ReaTeam/JSFX/raw/master/index.xml"},
    {"ReaTeam Themes", "https://github.com/ReaTeam/Themes/raw/master/index.xml"},
    {"ReaTeam LangPacks", "https://github.com/ReaTeam/LangPacks/raw/master/index.xml"},
    {"ReaTeam Extensions", kReaTeamExtensionsUrl},
    {"MPL Scripts", "https://github.com/MichaelPilyavskiy/ReaScripts/raw/master/index.xml"},
    {"X-Raym Scripts", "https://github.com/X-Raym/REAPER-ReaScripts/raw/master/index.xml"},
}};

}  // namespace lvkw_core::registry
