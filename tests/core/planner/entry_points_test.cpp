/*
 * Feeds small catalogs to plan_update_all, plan_action, plan_profile and plan_new_install and
 * compares each plan's component ids, title, steps or warnings with fixed expectations. The first
 * three read a PlanInputBuilder, whose status rows tell what is installed; plan_new_install takes
 * the catalog, the folders and the chosen ids directly. Helpers at the top build REAPER,
 * third-party components and the maker's set, and the tests then pick components by their position
 * in the catalog, so the order of appending matters. Each result is asserted to hold a plan before
 * it is dereferenced.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/catalog/catalog.hpp"
#include "core/layout.hpp"
#include "core/planner/planner.hpp"
#include "core/sources/reapack_index.hpp"
#include "core/util/hash.hpp"
#include "core/util/ini_text.hpp"
#include "core/util/utf8.hpp"
#include "tests/support/components.hpp"
#include "tests/support/plan_input.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_core::planner {
namespace {

namespace fs = std::filesystem;
using model::ComponentKind;
using model::InstallKind;
using model::Platform;
using model::Status;
using plan::Step;

using Ids = std::vector<std::string>;

// 64 hex digits, the length of a SHA-256 digest written in hex. Only the REAPER tarball carries a
// hash here; unhashed_file leaves its own empty.
const std::string kTarballSha(64, 'd');
// Read from the same index reference that the maker's components use as their source, so the ids
// built from it and the remote name expected later cannot drift apart.
const std::string kMaker = lvkw_test::maker_index().name;

model::Component reaper_component() {
  model::Component c;
  c.id = "reaper";
  c.name = "REAPER";
  c.kind = ComponentKind::Reaper;
  c.source = model::ReaperPage{};
  model::Release r = lvkw_test::release("7.1", {});
  // Replaces the artifacts of a release made with no files. The tarball has an empty target and no
  // sections, unlike the files made by unhashed_file, which name the place they go to.
  r.artifacts = {model::Artifact{"https://www.reaper.fm/files/7.x/reaper71_linux_x86_64.tar.xz", "", {}, kTarballSha}};
  c.releases.push_back(std::move(r));
  return c;
}

// Builds a package with a single release 1.0 holding exactly the given files. The source and the
// maker flag are set separately, so a test can have a component from the maker's index that lacks
// the flag.
model::Component component(std::string id, model::SourceRef source, std::vector<model::Artifact> files,
                           ComponentKind kind = ComponentKind::Script, bool maker = false) {
  // Made without files and filled on the next line, because the tests need their own sections and
  // hashes on each artifact.
  model::Release r = lvkw_test::release("1.0", {});
  r.artifacts = std::move(files);
  model::Component c = lvkw_test::package(std::move(id), std::move(source), {std::move(r)}, kind);
  c.lumivester = maker;
  return c;
}

model::Artifact unhashed_file(std::string target, std::vector<std::string> sections = {}) {
  // Braced initializers are evaluated left to right, so the address is built from target before
  // target is moved from. With a parenthesized call that order would not be guaranteed.
  return model::Artifact{"https://files.example/" + target, std::move(target), std::move(sections), std::nullopt};
}

// The maker's theme and two workspace scripts, listed under display names.
std::vector<model::Component> maker_components(bool flagged = true) {
  // The theme comes first, then Glyphsmith, then Pulsewright; callers index into the catalog by
  // this order. The flagged argument reaches only the scripts, while the theme keeps the maker
  // flag in either case.
  const auto maker = lvkw_test::maker_index();
  std::vector<model::Component> out;
  out.push_back(component("pkg:" + kMaker + "/Themes/LV Theme.ReaperThemeZip", maker,
                          {unhashed_file("ColorThemes/LV.ReaperThemeZip"), unhashed_file("Data/Lumivester/lv_splash.png")},
                          ComponentKind::Theme, true));
  out.back().name = "LV Theme";
  for (std::string_view script : {"LV_Glyphsmith.lua", "LV_Pulsewright.lua"}) {
    out.push_back(component(fmt::format("pkg:{}/Workspace/{}", kMaker, script), maker,
                            {unhashed_file(fmt::format("Scripts/Lumivester/Workspace/{}", script), {"main"})},
                            ComponentKind::Script, flagged));
    // Cuts the 3 characters of "LV_" and the 4 of ".lua": for the 17 characters of
    // LV_Glyphsmith.lua this is substr(3, 10). The name then differs from the file name, so a
    // lookup by name would not find the script.
    out.back().name = fmt::format("LV {}", script.substr(3, script.size() - 7));  // "LV Glyphsmith"
  }
  return out;
}

// The chosen components keep the order of the rows, as K before U shows. Unknown rows join only
// when include_unknown is set, and a component that is not installed stays out even then.
TEST(EntryPointsTest, UpdateAllTakesRowsThatNeedIt) {
  struct Case {
    std::vector<std::pair<std::string, Status>> rows;
    bool include_unknown;
    Ids components;
    std::string title;
  };
  // A title names the component when there is just one and gives a count otherwise, zero included.
  const std::vector<Case> cases = {
      {{{"U", Status::UpdateAvailable}, {"K", Status::Unknown}, {"D", Status::UpToDate}}, false, {"U"}, "Update U"},
      {{{"K", Status::Unknown}, {"U", Status::UpdateAvailable}, {"D", Status::UpToDate}}, true, {"K", "U"},
       "Update 2 components"},
      {{{"D", Status::UpToDate}, {"N", Status::NotInstalled}}, true, {}, "Update 0 components"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    lvkw_test::TempDir dir;
    lvkw_test::PlanInputBuilder b(dir.path());
    for (const auto& [id, status] : c.rows) {
      b.package(id, lvkw_test::third_party_index("Idx"), {lvkw_test::release("2.0", {"Data/" + id})});
      // Every row says 1.0 while the release is 2.0, even the rows marked up to date or not
      // installed. The choice therefore has to follow the status and not a comparison of versions.
      b.row(id, status, "1.0");
    }
    const auto plan = plan_update_all(b.input(), c.include_unknown);
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->components, c.components);
    EXPECT_EQ(plan->title, c.title);
    // Having nothing to update is a success with an empty plan, not an error.
    if (c.components.empty()) {
      EXPECT_TRUE(plan->steps.empty());
    }
  }
}

// A has a row and B has none, so B counts as not installed. The same two ids then give different
// plans depending on the entry point.
TEST(EntryPointsTest, ActionAndProfilePassTheirIdsOn) {
  lvkw_test::TempDir dir;
  lvkw_test::PlanInputBuilder b(dir.path());
  for (std::string id : {"A", "B"}) {
    b.package(id, lvkw_test::third_party_index("Idx"), {lvkw_test::release("2.0", {"Data/" + id})});
  }
  b.row("A", Status::UpToDate, "2.0");
  const Ids ids{"A", "B"};
  // An explicit action keeps both ids in the given order, even though B is not installed yet.
  auto plan = plan_action(b.input(), Action::Reinstall, ids);
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_EQ(plan->components, ids);
  EXPECT_EQ(plan->title, "Reinstall 2 components");
  // A profile installs only what is absent: A is up to date and drops out, which leaves B and a
  // title in the singular.
  plan = plan_profile(b.input(), ids);
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_EQ(plan->components, Ids{"B"});
  EXPECT_EQ(plan->title, "Install B");
}

// The requested ids name A twice and put REAPER in the middle. The plan lists REAPER first, A
// once, and the theme after the ordinary components.
TEST(EntryPointsTest, NewInstallComponentList) {
  lvkw_test::TempDir dir;
  const auto idx = lvkw_test::third_party_index("Idx");
  std::vector<model::Component> catalog{reaper_component(), component("A", idx, {unhashed_file("Data/a")})};
  std::ranges::move(maker_components(), std::back_inserter(catalog));
  // Index 2 because REAPER is at 0, A at 1, and the maker's list starts with its theme.
  const std::string theme = catalog[2].id;

  // Program and resource folders differ on purpose: the theme path checked below must lie under
  // the resource folder.
  const auto plan = plan_new_install({.components = catalog,
                                      .kind = InstallKind::Standard,
                                      .program_dir = dir / "R",
                                      .resource_dir = dir / "res",
                                      .ids = {"A", "reaper", "A"},
                                      .theme_ids = {theme}});
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_EQ(plan->install_id, "standard");
  EXPECT_EQ(plan->components, (Ids{"reaper", "A", theme}));
  // as gives a null pointer for a step of another kind, so this finds the first ini_set whatever
  // steps come before it.
  const auto theme_set = std::ranges::find_if(plan->steps, [](const Step& s) { return s.as<plan::IniSet>(); });
  // Has to stop the test here, since the next check dereferences the iterator.
  ASSERT_NE(theme_set, plan->steps.end());
  EXPECT_EQ(*theme_set, Step(plan::IniSet{"reaper.ini", "REAPER", "lastthemefn5",
                                          model::path_text(dir / "res" / "ColorThemes/LV.ReaperThemeZip")}));
}

// The workspace option counts only with a theme; it brings the maker's two
// scripts, found by the file name that ends their id.
TEST(EntryPointsTest, WorkspaceScripts) {
  struct Case {
    std::string name;
    bool flagged;
    bool with_theme;
    bool workspace;
    bool scripts_added;
  };
  const std::vector<Case> cases = {
      {"workspace with a theme", true, true, true, true},
      {"workspace without a theme", true, false, true, false},
      {"theme without workspace", true, true, false, false},
      {"scripts without the maker's flag", false, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lvkw_test::TempDir dir;
    std::vector<model::Component> catalog{reaper_component()};
    // Places the theme at index 1, right behind REAPER, where the lines below look for it.
    std::ranges::move(maker_components(c.flagged), std::back_inserter(catalog));
    Ids themes;
    if (c.with_theme) themes.push_back(catalog[1].id);
    const auto plan = plan_new_install({.components = catalog,
                                        .program_dir = dir / "R",
                                        .resource_dir = dir / "R",
                                        .theme_ids = themes,
                                        .workspace = c.workspace});
    ASSERT_TRUE(plan) << plan.error().message();
    // REAPER is expected in each case although no ids are passed: a new installation brings it in
    // by itself.
    Ids want{"reaper"};
    if (c.with_theme) want.push_back(catalog[1].id);
    if (c.scripts_added) {
      want.push_back(fmt::format("pkg:{}/Workspace/LV_Glyphsmith.lua", kMaker));
      want.push_back(fmt::format("pkg:{}/Workspace/LV_Pulsewright.lua", kMaker));
    }
    EXPECT_EQ(plan->components, want);
    // A write to reaper-menu.ini is the sign that the plan lays out the toolbar.
    const bool layout = std::ranges::any_of(plan->steps, [](const Step& s) {
      const auto* set = s.as<plan::IniSet>();
      return set && set->file == "reaper-menu.ini";
    });
    // The layout depends on the theme and the option alone. In the case without the maker's flag
    // the scripts are left out, yet the toolbar is still written.
    EXPECT_EQ(layout, c.with_theme && c.workspace);
  }
}

// One folder typed in three ways must give one installation id, although the folder does not exist
// yet and cannot be resolved as an existing path.
TEST(EntryPointsTest, NewPortableInstallationId) {
  const fs::path missing = "/tmp/lvkw-new-portable";
  std::error_code ec;
  // The expected id is a literal derived from this exact path. If /tmp were a link, resolving it
  // would change the hashed text, and an existing folder would no longer be the case under test.
  if (fs::is_symlink("/tmp", ec) || fs::exists(missing, ec)) GTEST_SKIP() << "/tmp is a link or the folder exists";
  std::vector<model::Component> catalog{reaper_component()};
  // The variants add a "." segment, a trailing slash and a doubled slash. No kind is given, and
  // the title shows that this plans a portable installation.
  for (const fs::path& typed : {missing, fs::path("/tmp/./lvkw-new-portable/"), fs::path("/tmp//lvkw-new-portable")}) {
    const auto plan = plan_new_install({.components = catalog, .program_dir = typed, .resource_dir = typed});
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->install_id, "p-a02a7aea58b3") << typed;
    EXPECT_EQ(plan->title, "Install REAPER 7.1 (portable)");
    // The installer gets the folder as given, not its resolved form.
    EXPECT_EQ(plan->steps[1].as<plan::RunReaperInstaller>()->target_dir, typed.string());
  }
}

// A whole new installation: REAPER, a component with a requirement, the
// maker's theme and the workspace.
TEST(EntryPointsTest, FullNewInstallation) {
  lvkw_test::TempDir dir;
  const fs::path root = dir / "R";
  // Writing this file does two jobs: it creates the folder, which fs::canonical needs to exist,
  // and its dockermode0 entry makes the planner treat the docks as already set up.
  dir.write("R/reaper.ini", "[REAPER]\ndockermode0=2\n");
  const auto idx = lvkw_test::third_party_index("Idx");
  std::vector<model::Component> catalog{reaper_component()};
  catalog.push_back(component("pkg:Idx/Cat/a.lua", idx,
                              {unhashed_file("Scripts/Idx/a.lua"), unhashed_file("Effects/Idx/a.jsfx", {"main"})}));
  // b is not among the requested ids, so it can enter the plan only through this requirement, and
  // it must be placed before a.
  catalog.back().requires_ = {"pkg:Idx/Cat/b.lua"};
  catalog.push_back(component("pkg:Idx/Cat/b.lua", idx, {unhashed_file("Data/Idx/b.dat")}));
  std::ranges::move(maker_components(), std::back_inserter(catalog));
  // Positions after REAPER, a and b: the theme is 3, Glyphsmith 4 and Pulsewright 5.
  const std::string theme = catalog[3].id;
  const std::string glyph = catalog[4].id;
  const std::string pulse = catalog[5].id;

  const auto plan = plan_new_install({.components = catalog,
                                      .program_dir = root,
                                      .resource_dir = root,
                                      .ids = {"pkg:Idx/Cat/a.lua"},
                                      .theme_ids = {theme},
                                      .workspace = true});
  ASSERT_TRUE(plan) << plan.error().message();
  // A portable id is "p-" and the first 12 hex digits of the SHA-256 of the resolved folder path.
  EXPECT_EQ(plan->install_id, "p-" + util::hash::sha256_hex(fs::canonical(root).string()).substr(0, 12));
  EXPECT_EQ(plan->title, "Install 6 components");
  EXPECT_EQ(plan->components, (Ids{"reaper", "pkg:Idx/Cat/b.lua", "pkg:Idx/Cat/a.lua", theme, glyph, pulse}));

  // The toolbar (32 buttons, 6 separators) and the splash image come last;
  // the docks were left alone.
  const std::size_t workspace = 32 + 38 + 1;
  const std::vector<std::string> ops = lvkw_test::step_ops(*plan);
  // Keeps ops.end() - workspace inside the vector. The workspace takes 32 + 38 + 1 = 71 steps,
  // where 38 is the buttons and separators together.
  ASSERT_GT(ops.size(), workspace);
  const Ids before(ops.begin(), ops.end() - workspace);
  // The eight downloads are one for REAPER, one for b, two each for a and the theme, and one per
  // workspace script. Each component then ends with its own state_record. The maker's remote
  // appears once, with the theme, and not again for the two scripts from the same index. Component
  // a gets no kb_script_add: its .lua file lists no section, and the section on its .jsfx file
  // does not lead to one.
  const Ids want{
      "download",        "download",        "download",       "download",      "download",
      "download",        "download",        "download",                                          // staging first
      "backup_program_dir", "run_reaper_installer", "state_record",                              // REAPER
      "place_file",      "registry_upsert", "state_record",                                      // b, added
      "place_file",      "place_file",      "registry_upsert", "state_record",                   // a
      "place_file",      "place_file",      "ini_set",        "reapack_remote", "registry_upsert",
      "state_record",                                                                            // the theme
      "place_file",      "kb_script_add",   "registry_upsert", "state_record",                   // Glyphsmith
      "place_file",      "kb_script_add",   "registry_upsert", "state_record",                   // Pulsewright
  };
  EXPECT_EQ(before, want);
  // Only the last step may touch reaper.ini; a dock setting written there among the toolbar steps
  // would fail this loop.
  for (std::size_t i = before.size(); i < plan->steps.size(); ++i) {
    const auto* set = plan->steps[i].as<plan::IniSet>();
    ASSERT_NE(set, nullptr) << i;
    EXPECT_EQ(set->file, i + 1 == plan->steps.size() ? "reaper.ini" : "reaper-menu.ini") << i;
  }
  EXPECT_EQ(plan->steps.back(), Step(plan::IniSet{"reaper.ini", "REAPER", "splashimage",
                                                   model::path_text(root / "Data/Lumivester/lv_splash.png")}));
  // Index 20 follows from the list above: 8 downloads, 3 steps for REAPER, 3 for b, 4 for a and
  // the theme's two place_file steps take 0 to 19. Adding a step earlier shifts this index and the
  // next.
  EXPECT_EQ(*plan->steps[20].as<plan::IniSet>(),
            (plan::IniSet{"reaper.ini", "REAPER", "lastthemefn5", model::path_text(root / "ColorThemes/LV.ReaperThemeZip")}));
  EXPECT_EQ(*plan->steps[21].as<plan::ReapackRemote>(), (plan::ReapackRemote{kMaker, lvkw_test::maker_index().url}));

  // Builds a button's text as an underscore, the command id, a space and the label. The id is
  // computed from the path below Scripts, without that folder name.
  const auto item = [&](std::string_view script, std::string_view label) {
    const std::string path = fmt::format("Lumivester/Workspace/{}", script);
    return fmt::format("_{} {}", util::ini_text::kb_command_id(0, path), label);
  };
  Ids items;
  // Collects the item values in the order the plan writes them, which is what the indexes 12 and
  // 13 below rely on.
  for (const Step& s : plan->steps) {
    const auto* set = s.as<plan::IniSet>();
    if (set && set->key.starts_with("item_")) items.push_back(set->value);
  }
  // The buttons carry labels of their own, which match neither the file names nor the display
  // names of the scripts.
  EXPECT_EQ(items[12], item("LV_Pulsewright.lua", "TEMPOLUX"));
  EXPECT_EQ(items[13], item("LV_Glyphsmith.lua", "Letterkin"));

  // Order counts: the dependency walk reports first, then the planning of a, then the workspace.
  // The last line has a dash where the others show a component id, as it concerns the installation
  // as a whole.
  EXPECT_EQ(lvkw_test::warning_lines(plan->warnings),
            (std::vector<std::string>{
                "added_dependency pkg:Idx/Cat/b.lua: a.lua requires pkg:Idx/Cat/b.lua, which is not installed and was "
                "added to the plan",
                "actions_pending pkg:Idx/Cat/a.lua: Script actions appear after ReaPack synchronizes or the script is "
                "loaded once",
                "workspace_skipped -: This REAPER already has its docks set up; toolbar, mixer and master mixer "
                "positions were left as they are.",
            }));
}

// The three toolbar packages of the real ReaTeam index each get their own
// button, and their repository is recorded once.
TEST(EntryPointsTest, RealToolbarPackagesGetTheirButtons) {
  lvkw_test::TempDir dir;
  const auto index = sources::reapack_index::parse(
      util::utf8::lossy(lvkw_test::read_file(lvkw_test::real_fixture("reateam-scripts-index.xml"))));
  ASSERT_TRUE(index) << index.error().message();
  std::vector<model::Component> catalog{reaper_component()};
  Ids ids;
  // The local vector is also called catalog, but a name before "::" is looked up only among
  // namespaces and types, so catalog::EXTRAS still finds the namespace.
  for (auto& c : sources::reapack_index::to_components(*index, catalog::EXTRAS[0].url, Platform::LinuxX86_64, false, {})) {
    if (!layout::is_extra(c.id)) continue;
    // The id has to be copied before the component is moved into the catalog on the next line.
    ids.push_back(c.id);
    catalog.push_back(std::move(c));
  }
  // Stops early if the fixture yields another number, because the theme is later taken from index
  // 4: REAPER, three packages, then the theme.
  ASSERT_EQ(ids.size(), 3u);
  std::ranges::move(maker_components(), std::back_inserter(catalog));

  const auto plan = plan_new_install({.components = catalog,
                                      .program_dir = dir / "R",
                                      .resource_dir = dir / "R",
                                      .ids = ids,
                                      .theme_ids = {catalog[4].id},
                                      .workspace = true});
  ASSERT_TRUE(plan) << plan.error().message();
  Ids items;
  std::size_t remotes = 0;
  for (const Step& s : plan->steps) {
    const auto* set = s.as<plan::IniSet>();
    if (set && set->key.starts_with("item_")) items.push_back(set->value);
    const auto* remote = s.as<plan::ReapackRemote>();
    if (remote && remote->name == layout::kReaTeamScriptsName) ++remotes;
  }
  EXPECT_EQ(remotes, 1u);
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string_view file = layout::last_segment(layout::kExtraIds[i]);
    SCOPED_TRACE(file);
    // Finds the step that registers this package's script, so the expected button can use the
    // command id from the plan itself instead of computing it again.
    const auto add = std::ranges::find_if(plan->steps, [&](const Step& s) {
      const auto* a = s.as<plan::KbScriptAdd>();
      return a && a->section_id == 0 && layout::last_segment(a->script) == file;
    });
    ASSERT_NE(add, plan->steps.end());
    const std::string button = fmt::format("_{} Script: {}", add->as<plan::KbScriptAdd>()->command_id, file);
    // Exactly one button per script: zero means the package got none, two that it was placed
    // twice.
    EXPECT_EQ(std::ranges::count(items, button), 1);
  }
  // No item may end in the separate word "Add" when all three packages are planned. The leading
  // space keeps a longer word with that ending from matching.
  EXPECT_EQ(std::ranges::count_if(items, [](const std::string& t) { return t.ends_with(" Add"); }), 0);
}

}  // namespace
}  // namespace lvkw_core::planner
