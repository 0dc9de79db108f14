/*
 * Drives the new_install_plan command through an AppWorld and checks two things: the JSON view it
 * returns and the PlannedRun it leaves in the shared state. The fixture wraps the catalog loader
 * so that a test can count builds or strip themes, and seeds the cache before each test. Its
 * helpers lead from arguments to view, and from the view's id to the stored run. Refusals are
 * compared as whole ApiError outcomes, which fixes both code and wording. The last test builds its
 * own AppWorld because it needs an environment without a home folder.
 */
#include "app/commands/new_install_plan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/catalog/catalog.hpp"
#include "core/paths.hpp"
#include "core/util/hash.hpp"
#include "tests/support/app_world.hpp"
#include "tests/support/catalog_world.hpp"
#include "tests/support/command_checks.hpp"
#include "tests/support/fake_reaper.hpp"

namespace lvkw_app {
namespace {

namespace fs = std::filesystem;
namespace cw = lvkw_test::catalog_world;
namespace model = lvkw_core::model;
using lvkw_core::util::json::Json;
using Ids = std::vector<std::string>;

// The command over the catalog world read from the cache; catalog builds are
// counted, and the maker's themes can be taken out of the catalog.
class NewInstallPlanTest : public ::testing::Test {
 protected:
  // Declared ahead of app: the loader wrapped below writes to this counter through the captured
  // this, and members are destroyed in reverse order, so the counter outlives the app.
  std::atomic<int> loads{0};
  // Read while a catalog is being loaded, so a test has to set it before the call that loads one.
  std::atomic<bool> drop_themes{false};
  lvkw_test::AppWorld app{[this](Services& s) {
    // The init-capture copies the original loader before the assignment replaces it. Calling
    // s.load_catalog from inside the lambda instead would recurse without end.
    s.load_catalog = [this, load = s.load_catalog](auto&&... args) {
      ++loads;
      auto catalog = load(args...);
      if (drop_themes) {
        // Both conditions must hold: themes of other repositories stay in the catalog, and so do
        // the maker's components of other kinds.
        std::erase_if(catalog.components, [](const model::Component& c) {
          return c.lumivester && c.kind == model::ComponentKind::Theme;
        });
      }
      return catalog;
    };
  }};

  // Runs after the members are constructed, so the AppWorld already exists when the cache folder
  // is looked up and filled.
  void SetUp() override { cw::seed_cache(lvkw_core::paths::manager_cache_dir().value()); }

  Outcome call(const Json& args) { return app.call("new_install_plan", args); }
  // Returns the view of a successful call. An error or shell outcome marks the test as failed and
  // yields an empty object, so its text is reported before a caller misses a key.
  Json plan(const Json& args) {
    const Outcome outcome = call(args);
    if (const auto* json = std::get_if<Json>(&outcome)) return *json;
    if (const auto* error = std::get_if<ApiError>(&outcome)) ADD_FAILURE() << "error: " << error->message;
    if (const auto* shell = std::get_if<ShellError>(&outcome)) ADD_FAILURE() << "shell: " << shell->text;
    return Json::object();
  }
  // The lock lasts until the end of the return expression, and the run is copied out before that,
  // so callers can inspect it without holding the state.
  PlannedRun stored(const Json& view) { return app.shared().state.lock()->plans.at(view.at("id").get<std::string>()); }

  // Without a folder the "dir" key is left out, which is not the same as sending an empty string:
  // that one is refused as a relative path.
  static Json args(std::string_view kind, const std::optional<std::string>& dir, bool theme = false) {
    Json out = {{"kind", kind}, {"components", Json::array()}, {"theme", theme}};
    if (dir) out["dir"] = *dir;
    return out;
  }
  // Works out the expected id apart from the command: "p-" and the first 12 hex digits of the
  // SHA-256 of the canonical path, 14 characters in all.
  static std::string portable_id(const fs::path& canonical) {
    return "p-" + lvkw_core::util::hash::sha256_hex(canonical.string()).substr(0, 12);
  }
};

TEST_F(NewInstallPlanTest, StandardWithoutFolderUsesTheHomesDefaults) {
  const Json view = plan(args("standard", std::nullopt));
  EXPECT_EQ(view.at("installId"), "standard");
  const PlannedRun run = stored(view);
  EXPECT_TRUE(run.new_install);
  EXPECT_EQ(run.install.id, "standard");
  EXPECT_EQ(run.install.label, "REAPER");
  EXPECT_EQ(run.install.kind, model::InstallKind::Standard);
  EXPECT_EQ(run.install.platform, model::Platform::LinuxX86_64);
  EXPECT_EQ(run.install.program_dir, app.home() / "opt" / "REAPER");
  EXPECT_EQ(run.install.resource_dir, app.home() / ".config" / "REAPER");
}

TEST_F(NewInstallPlanTest, APortableFolderIsOneInstallationHoweverItIsWritten) {
  const fs::path folder = app.tmp() / "R";
  // The folder has to exist, since fs::canonical fails on a missing path and the link needs a
  // target.
  fs::create_directories(folder);
  fs::create_directory_symlink(folder, app.tmp() / "link");
  const std::string id = portable_id(fs::canonical(folder));
  for (const fs::path& written : {folder, fs::path(folder.string() + "/"), app.tmp() / "link"}) {
    const Json view = plan(args("portable", written.string()));
    EXPECT_EQ(view.at("installId"), id) << written;
    const PlannedRun run = stored(view);
    EXPECT_EQ(run.install.id, id) << written;
    EXPECT_EQ(run.install.label, "REAPER (portable)");
    EXPECT_EQ(run.install.kind, model::InstallKind::Portable);
    // Paths compare by their text, so "R/" and "R" differ here. The run keeps the folder as it was
    // written, while the id comes from the canonical path and is the same for all three spellings.
    EXPECT_EQ(run.install.program_dir, written);
    EXPECT_EQ(run.install.resource_dir, written);
    EXPECT_TRUE(run.new_install);
  }
}

TEST_F(NewInstallPlanTest, ARelativeFolderIsRefusedBeforeAnyBuild) {
  for (const std::string kind : {"standard", "portable"}) {
    // The empty string belongs here too: an empty path is not absolute, and it must not be taken
    // for a folder left out.
    for (const std::string dir : {"", "rel/dir", "./R"}) {
      EXPECT_EQ(call(args(kind, dir)),
                Outcome(ApiError{ApiCode::Unsupported, "the installation folder must be an absolute path"}))
          << kind << " '" << dir << "'";
    }
  }
  // No catalog was built and no plan stored, so the folder is checked ahead of both steps.
  EXPECT_EQ(loads, 0);
  EXPECT_TRUE(app.shared().state.lock()->plans.empty());
}

// Applying a portable plan copies REAPER into its folder and writes beside
// it: never over the system, the bare home folder, this manager's data or
// another installation. Any other folder stays the user's choice.
TEST_F(NewInstallPlanTest, APortableFolderOverOtherDataIsRefused) {
  // Registered through the real command, so the plan finds this folder among the known
  // installations. The cases for the folder itself and for a folder inside it rest on that.
  const auto listed = lvkw_test::make_fake_reaper(app.tmp() / "Listed", {.portable = true});
  const Outcome added = app.call("add_install", {{"dir", listed.program_dir.string()}});
  ASSERT_TRUE(std::holds_alternative<Json>(added)) << lvkw_test::outcome_text(added);
  const fs::path home = app.home();
  const fs::path data = lvkw_core::paths::manager_data_dir().value();
  // "Music/.." needs a folder that exists, while "New" is deliberately not created: both spellings
  // have to end up at the home folder.
  fs::create_directories(home / "Music");
  // The refusals quote the folder that was sent, so each expected text is built from the case's
  // own path.
  const auto system = [](const std::string& dir) {
    return dir + " is a system folder; choose a folder of your own for a portable installation";
  };
  const std::string whole_home =
      "a portable installation cannot take your whole home folder; choose or make a folder inside it";
  const auto ours = [](const fs::path& dir) {
    return dir.string() + " holds this manager's own data; choose another folder for a portable installation";
  };
  const auto taken = [](const fs::path& dir) {
    return dir.string() +
           " belongs to the installation \"Listed\"; choose another folder for a portable installation";
  };
  struct Case {
    fs::path dir;
    std::string refusal;  // empty: planned
  };
  // Near misses mark the borders: "/opt" is refused but "/opt/REAPER" is planned, whereas
  // "/usr/local/REAPER" is refused along with "/usr". The home's own "Listed" folder is planned
  // although it shares its name with the registered one, so the path decides and not the name.
  const std::vector<Case> cases = {
      {"/", system("/")},
      {"/usr", system("/usr")},
      {"/usr/local/REAPER", system("/usr/local/REAPER")},
      {"/etc/REAPER", system("/etc/REAPER")},
      {"/opt", system("/opt")},
      {home, whole_home},
      {home.string() + "/", whole_home},
      {home / "Music" / "..", whole_home},
      {home / "New" / "..", whole_home},  // made first, then left: the home again
      {data, ours(data)},
      {data / "backups", ours(data / "backups")},
      {listed.program_dir, taken(listed.program_dir)},
      {listed.program_dir / "Inside", taken(listed.program_dir / "Inside")},
      {home / "Music" / "REAPER", ""},
      {home / "Listed", ""},
      {app.tmp() / "R", ""},
      {"/opt/REAPER", ""},
  };
  for (const Case& c : cases) {
    const Outcome got = call(args("portable", c.dir.string()));
    if (c.refusal.empty()) {
      EXPECT_TRUE(std::holds_alternative<Json>(got)) << c.dir << ": " << lvkw_test::outcome_text(got);
    } else {
      EXPECT_EQ(got, Outcome(ApiError{ApiCode::Unsupported, c.refusal})) << c.dir;
    }
  }
}

// Whether the plan lays out the workspace: its toolbar goes into reaper.ini.
bool lays_out_workspace(const Json& view) {
  // Both parts must match in one step: an ini_set step whose detail lacks "toolbar" does not
  // count, nor does another operation that mentions it.
  return std::ranges::any_of(view.at("steps"), [](const Json& step) {
    return step.at("op") == "ini_set" && step.at("detail").get<std::string>().find("toolbar") != std::string::npos;
  });
}

TEST_F(NewInstallPlanTest, ThemesAndWorkspaceOnlyWhenAsked) {
  const std::string reaper = "reaper";
  const std::string theme = std::string(cw::kNightfall);
  struct Case {
    Ids components;
    bool theme;
    // None leaves the key out of the request; with the theme on, that plans the same components as
    // sending false.
    std::optional<bool> workspace;
    Ids planned;
    bool workspace_steps;
  };
  // The workspace takes effect only together with the theme: true and true plans REAPER, the theme
  // and two more components, while the workspace alone plans just REAPER. Naming Pulsewright by
  // hand brings no workspace steps.
  const std::vector<Case> cases = {
      {{}, false, std::nullopt, {reaper}, false},
      {{}, true, std::nullopt, {reaper, theme}, false},
      {{}, false, true, {reaper}, false},
      {{}, true, false, {reaper, theme}, false},
      {{}, true, true, {reaper, theme, std::string(cw::kGlyphsmith), std::string(cw::kPulsewright)}, true},
      {{std::string(cw::kPulsewright)}, false, std::nullopt, {reaper, std::string(cw::kPulsewright)}, false},
  };
  for (const Case& c : cases) {
    Json sent = args("portable", (app.tmp() / "R").string(), c.theme);
    sent["components"] = c.components;
    if (c.workspace) sent["workspace"] = *c.workspace;
    const Json view = plan(sent);
    EXPECT_EQ(view.at("components").get<Ids>(), c.planned) << sent.dump();
    EXPECT_EQ(lays_out_workspace(view), c.workspace_steps) << sent.dump();
  }
}

TEST_F(NewInstallPlanTest, ACatalogWithoutTheMakersThemesGivesNoThemes) {
  // With the full catalog the same arguments plan four components and the toolbar. Without the
  // maker's themes the plan falls back to REAPER alone instead of failing.
  drop_themes = true;
  Json sent = args("portable", (app.tmp() / "R").string(), true);
  sent["workspace"] = true;
  const Json view = plan(sent);
  EXPECT_EQ(view.at("components").get<Ids>(), Ids{"reaper"});
  EXPECT_FALSE(lays_out_workspace(view));
}

TEST(NewInstallWithoutHomeTest, StandardHasNoResourceFolderAndPortableTakesTheSystemFolder) {
  // Neither HOME nor XDG_CONFIG_HOME, and no home in the user database.
  const lvkw_core::paths::EnvSource homeless{[](std::string_view) { return std::optional<std::string>(); },
                                             [] { return std::optional<fs::path>(); }};
  // Declared before app because the callback below captures it by reference.
  std::atomic<int> loads{0};
  lvkw_test::AppWorld app([&](Services& s) {
    s.env = homeless;
    lvkw_test::count_catalog_loads(s, loads);
  });
  cw::seed_cache(lvkw_core::paths::manager_cache_dir().value());

  // A standard installation needs a resource folder, which cannot be found without a home. The
  // refusal comes before the catalog is loaded, as the count shows.
  EXPECT_EQ(app.call("new_install_plan", {{"kind", "standard"}, {"components", Json::array()}, {"theme", false}}),
            Outcome(ApiError::not_found("resource folder")));
  EXPECT_EQ(loads, 0);

  // No folder is sent and there is no home to derive one from, so the plan settles on /opt/REAPER,
  // which then serves as program and resource folder at once.
  const Outcome portable =
      app.call("new_install_plan", {{"kind", "portable"}, {"components", Json::array()}, {"theme", false}});
  ASSERT_TRUE(std::holds_alternative<Json>(portable)) << lvkw_test::outcome_text(portable);
  const PlannedRun run = app.shared().state.lock()->plans.at(std::get<Json>(portable).at("id").get<std::string>());
  EXPECT_EQ(run.install.program_dir, fs::path("/opt/REAPER"));
  EXPECT_EQ(run.install.resource_dir, fs::path("/opt/REAPER"));
}

}  // namespace
}  // namespace lvkw_app
