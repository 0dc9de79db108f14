// The maker's workspace: which script packages by other authors the
// workspace toolbar needs. The catalog loads the two extra script indexes
// only for these packages, and plans record their repositories in ReaPack.
#pragma once

#include <array>
#include <string_view>

namespace lvkw_core::layout {

// Repository names of the extra script indexes; each equals the index's own
// `name` attribute, the name ReaPack files its packages under.
inline constexpr std::string_view kReaTeamScriptsName = "ReaTeam Scripts";
inline constexpr std::string_view kNeutronicScriptsName = "Neutronic Scripts";

// Component ids ("pkg:" + index name + "/" + category + "/" + file name).
inline constexpr std::string_view kChordGunId = "pkg:ReaTeam Scripts/Various/pandabot_ChordGun.lua";
inline constexpr std::string_view kSlicerId = "pkg:ReaTeam Scripts/Items Editing/cool_MK Slicer.lua";
inline constexpr std::string_view kColorPaletteId = "pkg:ReaTeam Scripts/Various/rodilab_Color palette.lua";
inline constexpr std::string_view kQuickAdderId =
    "pkg:Neutronic Scripts/Utilities/Quick Adder 2/neutronic_Quick Adder 2.lua";

inline constexpr std::array<std::string_view, 4> kExtraIds{kChordGunId, kSlicerId, kColorPaletteId, kQuickAdderId};

// True exactly for the four toolbar package ids (byte-for-byte comparison).
constexpr bool is_extra(std::string_view component_id) {
  for (std::string_view id : kExtraIds) {
    if (id == component_id) return true;
  }
  return false;
}

}  // namespace lvkw_core::layout
