// The maker's workspace for a new installation: a floating toolbar docked at
// the top of REAPER's window, the mixer docked left, the master mixer right,
// and the maker's splash image, all as ini_set steps. Also which script
// packages by other authors the toolbar needs: the catalog loads the two
// extra script indexes only for these packages, and plans record their
// repositories in ReaPack.
//
// Promises:
// - workspace_steps only reads: the plan it is given and two REAPER files.
// - A setting the installation already has is never overwritten: it is left
//   alone and a workspace_skipped warning says so.
#pragma once

#include <array>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/plan/plan.hpp"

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

// The toolbar button of each package, in the order of kExtraIds. The button
// runs the script named by the id's last "/" segment; an empty label means
// "Script: " followed by that file name.
struct ExtraButton {
  std::string_view id;
  std::string_view icon;
  std::string_view label;
};
inline constexpr std::array<ExtraButton, 4> kExtraButtons{{
    {kChordGunId, "lv_chordgun.png", ""},
    {kSlicerId, "lv_slicer.png", ""},
    {kColorPaletteId, "lv_color.png", ""},
    {kQuickAdderId, "lv_add.png", "Add"},
}};

// The part of an id after its last "/" (the whole id when it has none).
constexpr std::string_view last_segment(std::string_view id) {
  const auto slash = id.rfind('/');
  return slash == std::string_view::npos ? id : id.substr(slash + 1);
}

// True exactly for the four toolbar package ids (byte-for-byte comparison).
constexpr bool is_extra(std::string_view component_id) {
  for (std::string_view id : kExtraIds) {
    if (id == component_id) return true;
  }
  return false;
}

// The maker's two workspace scripts (rows 14 and 15 of the toolbar).
inline constexpr std::string_view kPulsewrightScript = "LV_Pulsewright.lua";
inline constexpr std::string_view kGlyphsmithScript = "LV_Glyphsmith.lua";

// An ini_set step with the four texts copied.
plan::Step ini_step(std::string_view file, std::string_view section, std::string_view key, std::string_view value);

struct WorkspaceSteps {
  std::vector<plan::Step> steps;  // toolbar, docks, splash image
  std::vector<plan::Warning> warnings;
};

// The workspace settings for `plan`, whose steps so far decide which script
// buttons the toolbar gets (scripts registered in the main section) and
// whether the splash image is set (a placed "lv_splash.png"). Reads
// reaper-menu.ini and reaper.ini of `resource_dir` (UTF-8 or Latin-1; a file
// that is missing or cannot be read counts as empty).
WorkspaceSteps workspace_steps(const plan::Plan& plan, const std::filesystem::path& resource_dir);

}  // namespace lvkw_core::layout
