// The workspace layout: the toolbar table, the dock settings, and the three
// independent checks that leave an installation's own settings alone.
#include "core/layout.hpp"

#include <fmt/format.h>

#include "core/model.hpp"
#include "core/paths.hpp"
#include "core/util/ini_text.hpp"
#include "core/util/text_case.hpp"

namespace lvkw_core::layout {

namespace {

namespace ini = util::ini_text;

constexpr std::string_view kMenuIni = "reaper-menu.ini";
constexpr std::string_view kReaperIni = "reaper.ini";
constexpr std::string_view kToolbarSection = "Floating toolbar 1";

enum class RowKind { Action, Script, Separator };

// For an action the command is REAPER's command id; for a script the file
// name matched against the scripts the plan registers.
struct ToolbarRow {
  RowKind kind;
  std::string_view icon;
  std::string_view command;
  std::string_view label;  // a script row without one: "Script: " + command
};

constexpr ToolbarRow action(std::string_view icon, std::string_view command, std::string_view label) {
  return {RowKind::Action, icon, command, label};
}
constexpr ToolbarRow script(std::string_view icon, std::string_view file, std::string_view label) {
  return {RowKind::Script, icon, file, label};
}
constexpr ToolbarRow extra(const ExtraButton& button) {
  return {RowKind::Script, button.icon, last_segment(button.id), button.label};
}
constexpr ToolbarRow kSeparator{RowKind::Separator, "", "", ""};

constexpr std::array<ToolbarRow, 44> kToolbar{{
    action("lv_media.png", "50124", "Media Explorer: Show/hide Media Explorer"),
    action("lv_mixer.png", "40078", "View: Toggle Mixer visible"),
    action("lv_trackmgr.png", "40906", "View: Show track manager window"),
    action("lv_projbay.png", "41157", "Project bay"),
    action("lv_navigator.png", "40268", "View: Show navigator window"),
    action("lv_layouts.png", "40422", "Layouts"),
    action("lv_cpu.png", "40240", "View: Show performance meter window"),
    action("lv_regionmgr.png", "40326", "View: Show region/marker manager window"),
    action("lv_render.png", "40015", "RENDER"),
    kSeparator,
    action("lv_midi_new.png", "40214", "Insert new MIDI item..."),
    action("lv_vkb.png", "40637", "VKB"),
    extra(kExtraButtons[0]),
    extra(kExtraButtons[1]),
    script("lv_tempolux.png", kPulsewrightScript, "TEMPOLUX"),
    script("lv_letterkin.png", kGlyphsmithScript, "Letterkin"),
    script("lv_themeadj.png", "Lumi Vester_theme_adjuster.lua", "ThmADJ"),
    kSeparator,
    extra(kExtraButtons[2]),
    extra(kExtraButtons[3]),
    kSeparator,
    action("lv_grid_1_1.png", "40781", "1/1"),
    action("lv_grid_1_2.png", "40780", "1/2"),
    action("lv_grid_1_4.png", "40779", "1/4"),
    action("lv_grid_1_8.png", "40778", "1/8"),
    action("lv_grid_1_16t.png", "41213", "1/24 1/16T"),
    action("lv_grid_1_16.png", "40776", "1/16"),
    action("lv_grid_1_32.png", "40775", "1/32"),
    kSeparator,
    action("lv_marker.png", "40157", "Markers: Insert marker at current position"),
    action("lv_region.png", "40174", "Markers: Insert region from time selection"),
    action("lv_sel_time.png", "40717", "Item: Select all items in current time selection"),
    action("lv_zoom_time.png", "40031", "View: Zoom time selection"),
    action("lv_zoom_items.png", "41622", "View: Toggle zoom to selected items"),
    action("lv_zoom_out.png", "40295", "View: Zoom out project"),
    kSeparator,
    action("lv_pitch_up.png", "_SWS_TAKESPITCH_1S", "SWS: Pitch all takes up one semitone"),
    action("lv_pitch_down.png", "_SWS_TAKESPITCH-1S", "SWS: Pitch all takes down one semitone"),
    kSeparator,
    action("lv_autoscroll.png", "40036", "View: Toggle auto-view-scroll during playback"),
    kSeparator,
    action("lv_panic_sel.png", "_S&M_CC123_SEL_TRACKS", "SWS/S&M: Send all notes off to selected tracks"),
    action("lv_panic_all.png", "40345", "Send all notes off to all MIDI outputs/plug-ins"),
    action("lv_panic_stop.png", "_BR_OPTIONS_STOP_PLAY_NOTES_OFF",
           "SWS/BR: Options - Toggle \"Send all-notes-off on stop/play\""),
}};

struct DockSetting {
  std::string_view section;
  std::string_view key;
  std::string_view value;
};

constexpr std::array<DockSetting, 20> kDocks{{
    {"REAPER", "mixwnd_vis", "1"},
    {"REAPER", "mixwnd_dock", "1"},
    {"REAPER", "mixerflag", "80"},
    {"REAPER", "mixeruiflag", "11"},
    {"REAPER", "dockermode1", "1"},
    {"REAPER", "dockersel1", "mixer"},
    {"REAPER", "dockheight_l", "138"},
    {"REAPER", "dockermode2", "3"},
    {"REAPER", "dockersel2", "mastermixer"},
    {"REAPER", "dockheight_r", "126"},
    {"REAPER", "dockermode0", "2"},
    {"REAPER", "dockersel0", "toolbar:1"},
    {"REAPER", "dockheight_t", "57"},
    {"REAPERdockpref", "mixer", "0.50000000 1"},
    {"REAPERdockpref", "mastermixer", "0.50000000 2"},
    {"REAPERdockpref", "toolbar:1", "0.50000000 0"},
    {"mastermixer", "wnd_vis", "1"},
    {"mastermixer", "dock", "1"},
    {"toolbar:1", "wnd_vis", "1"},
    {"toolbar:1", "dock", "1"},
}};

plan::Warning skipped(std::string message) {
  return {plan::WarningKind::WorkspaceSkipped, std::nullopt, std::move(message)};
}

// A shared file's text; empty when it is missing or cannot be read.
std::string read_ini(const std::filesystem::path& path) {
  auto read = ini::read_shared_ini_enc(path);
  return read ? std::move(read->text) : std::string();
}

// The part after the last slash or backslash.
std::string_view file_name(std::string_view path) {
  const auto cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

struct Button {
  std::string_view icon;  // empty for a separator
  std::string text;
  bool separator() const { return icon.empty(); }
};

// The toolbar's entries: every action, the scripts the plan registers in the
// main section, and separators that never start, end or double up.
std::vector<Button> toolbar_buttons(const std::vector<const plan::KbScriptAdd*>& scripts) {
  std::vector<Button> out;
  for (const ToolbarRow& row : kToolbar) {
    switch (row.kind) {
      case RowKind::Action: out.push_back({row.icon, fmt::format("{} {}", row.command, row.label)}); break;
      case RowKind::Script: {
        const auto found = std::ranges::find_if(scripts, [&](const plan::KbScriptAdd* s) {
          return util::text_case::iequals_ascii(file_name(s->script), row.command);
        });
        if (found == scripts.end()) break;
        const std::string label = row.label.empty() ? fmt::format("Script: {}", row.command) : std::string(row.label);
        out.push_back({row.icon, fmt::format("_{} {}", (*found)->command_id, label)});
        break;
      }
      case RowKind::Separator:
        if (!out.empty() && !out.back().separator()) out.push_back({"", "-1"});
        break;
    }
  }
  while (!out.empty() && out.back().separator()) out.pop_back();
  return out;
}

}  // namespace

plan::Step ini_step(std::string_view file, std::string_view section, std::string_view key, std::string_view value) {
  return plan::IniSet{std::string(file), std::string(section), std::string(key), std::string(value)};
}

WorkspaceSteps workspace_steps(const plan::Plan& plan, const std::filesystem::path& resource_dir) {
  WorkspaceSteps out;

  // 1. Toolbar.
  std::vector<const plan::KbScriptAdd*> scripts;
  for (const plan::Step& step : plan.steps) {
    if (const auto* add = step.as<plan::KbScriptAdd>(); add && add->section_id == 0) scripts.push_back(add);
  }
  const std::string menu = read_ini(resource_dir / kMenuIni);
  if (ini::ini_get(menu, kToolbarSection, "item_0")) {
    out.warnings.push_back(skipped("Toolbar 1 already has buttons in this REAPER; it was left as it is."));
  } else {
    const std::vector<Button> buttons = toolbar_buttons(scripts);
    for (std::size_t n = 0; n < buttons.size(); ++n) {
      if (!buttons[n].separator()) {
        out.steps.push_back(ini_step(kMenuIni, kToolbarSection, fmt::format("icon_{}", n), buttons[n].icon));
      }
      out.steps.push_back(ini_step(kMenuIni, kToolbarSection, fmt::format("item_{}", n), buttons[n].text));
    }
  }

  // 2. Docks.
  const std::string reaper = read_ini(resource_dir / kReaperIni);
  const bool docks_set = ini::ini_get(reaper, "REAPER", "dockermode0") || ini::ini_get(reaper, "REAPER", "dockermode1") ||
                         ini::ini_get(reaper, "REAPER", "dockermode2");
  if (docks_set) {
    out.warnings.push_back(skipped(
        "This REAPER already has its docks set up; toolbar, mixer and master mixer positions were left as they are."));
  } else {
    for (const DockSetting& d : kDocks) out.steps.push_back(ini_step(kReaperIni, d.section, d.key, d.value));
  }

  // 3. Splash image.
  const plan::PlaceFile* splash = nullptr;
  for (const plan::Step& step : plan.steps) {
    const auto* place = step.as<plan::PlaceFile>();
    if (place && util::text_case::iequals_ascii(file_name(place->target), "lv_splash.png")) {
      splash = place;
      break;
    }
  }
  if (!splash) return out;
  const auto current = ini::ini_get(reaper, "REAPER", "splashimage");
  if (current && !current->empty()) {
    out.warnings.push_back(skipped("This REAPER already has a splash image; it was left as it is."));
  } else if (const auto full = paths::safe_join(resource_dir, splash->target)) {
    out.steps.push_back(ini_step(kReaperIni, "REAPER", "splashimage", model::path_text(*full)));
  }
  return out;
}

}  // namespace lvkw_core::layout
