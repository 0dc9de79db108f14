#include "core/layout.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/util/ini_text.hpp"
#include "tests/support/plan_input.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_core::layout {
namespace {

using plan::IniSet;
using plan::Step;
using util::ini_text::kb_command_id;

const std::string kToolbarWarning = "workspace_skipped -: Toolbar 1 already has buttons in this REAPER; it was left as it is.";
const std::string kDocksWarning =
    "workspace_skipped -: This REAPER already has its docks set up; toolbar, mixer and master mixer positions were "
    "left as they are.";
const std::string kSplashWarning = "workspace_skipped -: This REAPER already has a splash image; it was left as it is.";

// A plan that registers `scripts` (paths below Scripts/) in `section`.
plan::Plan registering(const std::vector<std::string>& scripts, std::uint32_t section = 0) {
  plan::Plan p("standard", "");
  for (const std::string& s : scripts) p.steps.emplace_back(plan::KbScriptAdd{section, s, kb_command_id(section, s)});
  return p;
}

std::vector<const IniSet*> in_file(const WorkspaceSteps& ws, std::string_view file) {
  std::vector<const IniSet*> out;
  for (const Step& s : ws.steps) {
    const auto* set = s.as<IniSet>();
    EXPECT_NE(set, nullptr);
    if (set && set->file == file) out.push_back(set);
  }
  return out;
}

// The toolbar's entries in order: "item text", with the icon before it when
// there is one ("icon | text").
std::vector<std::string> toolbar(const WorkspaceSteps& ws) {
  std::vector<std::string> out;
  std::string icon;
  std::size_t n = 0;
  for (const IniSet* set : in_file(ws, "reaper-menu.ini")) {
    EXPECT_EQ(set->section, "Floating toolbar 1");
    if (set->key.starts_with("icon_")) {
      EXPECT_EQ(set->key, fmt::format("icon_{}", n));
      icon = set->value;
      continue;
    }
    EXPECT_EQ(set->key, fmt::format("item_{}", n++));
    out.push_back(icon.empty() ? set->value : icon + " | " + set->value);
    icon.clear();
  }
  return out;
}

TEST(WorkspaceStepsTest, ActionsOnlyWithoutScriptsOrSettings) {
  lvkw_test::TempDir dir;
  const WorkspaceSteps ws = workspace_steps(registering({}), dir.path());
  EXPECT_TRUE(ws.warnings.empty());
  EXPECT_EQ(in_file(ws, "reaper-menu.ini").size(), 66u);
  const std::vector<std::string> entries = toolbar(ws);
  ASSERT_EQ(entries.size(), 36u);
  EXPECT_EQ(std::ranges::count(entries, "-1"), 6);
  EXPECT_EQ(entries.front(), "lv_media.png | 50124 Media Explorer: Show/hide Media Explorer");
  EXPECT_EQ(entries[9], "-1");
  // Rows 17 and 20 collapse into one separator between VKB and the grid.
  EXPECT_EQ(entries[11], "lv_vkb.png | 40637 VKB");
  EXPECT_EQ(entries[12], "-1");
  EXPECT_EQ(entries[13], "lv_grid_1_1.png | 40781 1/1");
  EXPECT_EQ(entries.back(),
            "lv_panic_stop.png | _BR_OPTIONS_STOP_PLAY_NOTES_OFF SWS/BR: Options - Toggle \"Send all-notes-off on "
            "stop/play\"");

  const auto docks = in_file(ws, "reaper.ini");
  ASSERT_EQ(docks.size(), 20u);
  EXPECT_EQ(*docks[0], (IniSet{"reaper.ini", "REAPER", "mixwnd_vis", "1"}));
  EXPECT_EQ(*docks[13], (IniSet{"reaper.ini", "REAPERdockpref", "mixer", "0.50000000 1"}));
  EXPECT_EQ(*docks[15], (IniSet{"reaper.ini", "REAPERdockpref", "toolbar:1", "0.50000000 0"}));
  EXPECT_EQ(*docks[19], (IniSet{"reaper.ini", "toolbar:1", "dock", "1"}));
  EXPECT_EQ(ws.steps.size(), 86u);  // toolbar first, then docks
  EXPECT_EQ(ws.steps[66].as<IniSet>()->file, "reaper.ini");
}

TEST(WorkspaceStepsTest, EveryScriptRowGetsItsButton) {
  lvkw_test::TempDir dir;
  const std::vector<std::string> scripts = {
      "ReaTeam Scripts/Various/pandabot_ChordGun.lua",
      "ReaTeam Scripts/Items Editing/COOL_MK SLICER.LUA",  // matched ignoring ASCII case
      "X/LV_Pulsewright.lua",
      "Lumivester\\LV_Glyphsmith.lua",  // a backslash also ends a folder
      "Lumivester/Lumi Vester_theme_adjuster.lua",
      "ReaTeam Scripts/Various/rodilab_Color palette.lua",
      "Neutronic Scripts/Utilities/Quick Adder 2/neutronic_Quick Adder 2.lua",
  };
  plan::Plan p = registering(scripts);
  // Only the first registration of a file name counts.
  p.steps.emplace_back(plan::KbScriptAdd{0, "Other/LV_Pulsewright.lua", "RSother"});
  const WorkspaceSteps ws = workspace_steps(p, dir.path());
  EXPECT_EQ(in_file(ws, "reaper-menu.ini").size(), 81u);
  const std::vector<std::string> entries = toolbar(ws);
  ASSERT_EQ(entries.size(), 44u);
  const auto id = [&](std::size_t i) { return kb_command_id(0, scripts[i]); };
  EXPECT_EQ(entries[12], fmt::format("lv_chordgun.png | _{} Script: pandabot_ChordGun.lua", id(0)));
  EXPECT_EQ(entries[13], fmt::format("lv_slicer.png | _{} Script: cool_MK Slicer.lua", id(1)));
  EXPECT_EQ(entries[14], "lv_tempolux.png | _RSdfebddc4334c21b3a9ff09ba24dd4ad96f26ec17 TEMPOLUX");
  EXPECT_EQ(entries[15], fmt::format("lv_letterkin.png | _{} Letterkin", id(3)));
  EXPECT_EQ(entries[16], fmt::format("lv_themeadj.png | _{} ThmADJ", id(4)));
  EXPECT_EQ(entries[17], "-1");
  EXPECT_EQ(entries[18], fmt::format("lv_color.png | _{} Script: rodilab_Color palette.lua", id(5)));
  EXPECT_EQ(entries[19], fmt::format("lv_add.png | _{} Add", id(6)));
  EXPECT_EQ(entries[20], "-1");
}

TEST(WorkspaceStepsTest, ScriptsOutsideTheMainSectionGetNoButton) {
  lvkw_test::TempDir dir;
  const WorkspaceSteps ws = workspace_steps(registering({"X/LV_Pulsewright.lua"}, 32060), dir.path());
  EXPECT_EQ(toolbar(ws).size(), 36u);
}

TEST(WorkspaceStepsTest, TheToolbarPackagesRunTheirOwnScripts) {
  ASSERT_EQ(kExtraButtons.size(), kExtraIds.size());
  for (std::size_t i = 0; i < kExtraIds.size(); ++i) {
    EXPECT_EQ(kExtraButtons[i].id, kExtraIds[i]);
    EXPECT_TRUE(last_segment(kExtraIds[i]).ends_with(".lua")) << kExtraIds[i];
  }
  EXPECT_EQ(last_segment(kQuickAdderId), "neutronic_Quick Adder 2.lua");
  EXPECT_EQ(last_segment("plain"), "plain");
}

// The installation's own settings are left alone, each check on its own.
TEST(WorkspaceStepsTest, ExistingSettingsAreKept) {
  struct Case {
    std::string name;
    std::optional<std::string> menu_ini;
    std::optional<std::string> reaper_ini;
    bool places_splash;
    std::size_t toolbar_steps;
    std::size_t dock_steps;  // reaper.ini steps other than the splash image
    bool splash_step;
    std::vector<std::string> warnings;
  };
  const std::vector<Case> cases = {
      {"no files, splash placed", {}, {}, true, 66, 20, true, {}},
      {"toolbar taken", "[floating TOOLBAR 1]\r\nITEM_0=40001 x\r\n", {}, false, 0, 20, false, {kToolbarWarning}},
      {"item_0 of another toolbar", "[Floating toolbar 2]\nitem_0=1\n[Floating toolbar 1]\nicon_0=a.png\n", {}, false,
       66, 20, false, {}},
      {"one dock mode set", {}, "[REAPER]\ndockermode2=0\n", false, 66, 0, false, {kDocksWarning}},
      {"dock mode of another section", {}, "[other]\ndockermode0=1\n", false, 66, 20, false, {}},
      {"splash image set", {}, "[REAPER]\nsplashimage=/x.png\n", true, 66, 20, false, {kSplashWarning}},
      {"empty splash image", {}, "[REAPER]\nsplashimage=\n", true, 66, 20, true, {}},
      {"splash setting without a placed splash", {}, "[REAPER]\nsplashimage=/x.png\n", false, 66, 20, false, {}},
      {"all three", "[Floating toolbar 1]\nitem_0=\n", "[REAPER]\ndockermode0=2\nsplashimage=a\n", true, 0, 0, false,
       {kToolbarWarning, kDocksWarning, kSplashWarning}},
      {"Latin-1 reaper.ini", {}, "[REAPER]\nlastproject=caf\xE9\ndockermode1=1\n", true, 66, 0, true, {kDocksWarning}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lvkw_test::TempDir dir;
    if (c.menu_ini) dir.write("reaper-menu.ini", *c.menu_ini);
    if (c.reaper_ini) dir.write("reaper.ini", *c.reaper_ini);
    plan::Plan p("standard", "");
    p.steps.emplace_back(plan::PlaceFile{"s1", "Data/lv.png", ""});
    if (c.places_splash) {
      p.steps.emplace_back(plan::PlaceFile{"s2", "Data/Lumivester/LV_Splash.PNG", ""});
      p.steps.emplace_back(plan::PlaceFile{"s3", "Data/lv_splash.png", ""});
    }
    const WorkspaceSteps ws = workspace_steps(p, dir.path());
    EXPECT_EQ(in_file(ws, "reaper-menu.ini").size(), c.toolbar_steps);
    std::size_t docks = 0;
    std::optional<IniSet> splash;
    for (const IniSet* set : in_file(ws, "reaper.ini")) {
      if (set->key == "splashimage") {
        splash = *set;
      } else {
        ++docks;
      }
    }
    EXPECT_EQ(docks, c.dock_steps);
    if (c.splash_step) {
      ASSERT_TRUE(splash);
      EXPECT_EQ(*splash, (IniSet{"reaper.ini", "REAPER", "splashimage",
                                 model::path_text(dir / "Data/Lumivester/LV_Splash.PNG")}));
      EXPECT_EQ(ws.steps.back(), Step(*splash));
    } else {
      EXPECT_FALSE(splash);
    }
    EXPECT_EQ(lvkw_test::warning_lines(ws.warnings), c.warnings);
  }
}

TEST(WorkspaceStepsTest, IniStep) {
  EXPECT_EQ(ini_step("reaper.ini", "REAPER", "k", "v"), Step(IniSet{"reaper.ini", "REAPER", "k", "v"}));
}

}  // namespace
}  // namespace lvkw_core::layout
