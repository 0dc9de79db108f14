#include "app/commands/new_install_plan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/catalog.hpp"
#include "core/paths.hpp"
#include "core/util/hash.hpp"
#include "tests/support/app_world.hpp"
#include "tests/support/catalog_world.hpp"
#include "tests/support/command_checks.hpp"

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
  std::atomic<int> loads{0};
  std::atomic<bool> drop_themes{false};
  lvkw_test::AppWorld app{[this](Services& s) {
    s.load_catalog = [this, load = s.load_catalog](auto&&... args) {
      ++loads;
      auto catalog = load(args...);
      if (drop_themes) {
        std::erase_if(catalog.components, [](const model::Component& c) {
          return c.lumivester && c.kind == model::ComponentKind::Theme;
        });
      }
      return catalog;
    };
  }};

  void SetUp() override { cw::seed_cache(lvkw_core::paths::manager_cache_dir().value()); }

  Outcome call(const Json& args) { return app.call("new_install_plan", args); }
  Json plan(const Json& args) {
    const Outcome outcome = call(args);
    if (const auto* json = std::get_if<Json>(&outcome)) return *json;
    if (const auto* error = std::get_if<ApiError>(&outcome)) ADD_FAILURE() << "error: " << error->message;
    if (const auto* shell = std::get_if<ShellError>(&outcome)) ADD_FAILURE() << "shell: " << shell->text;
    return Json::object();
  }
  PlannedRun stored(const Json& view) { return app.shared().state.lock()->plans.at(view.at("id").get<std::string>()); }

  static Json args(std::string_view kind, const std::optional<std::string>& dir, bool theme = false) {
    Json out = {{"kind", kind}, {"components", Json::array()}, {"theme", theme}};
    if (dir) out["dir"] = *dir;
    return out;
  }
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
    EXPECT_EQ(run.install.program_dir, written);
    EXPECT_EQ(run.install.resource_dir, written);
    EXPECT_TRUE(run.new_install);
  }
}

TEST_F(NewInstallPlanTest, ARelativeFolderIsRefusedBeforeAnyBuild) {
  for (const std::string kind : {"standard", "portable"}) {
    for (const std::string dir : {"", "rel/dir", "./R"}) {
      EXPECT_EQ(call(args(kind, dir)),
                Outcome(ApiError{ApiCode::Unsupported, "the installation folder must be an absolute path"}))
          << kind << " '" << dir << "'";
    }
  }
  EXPECT_EQ(loads, 0);
  EXPECT_TRUE(app.shared().state.lock()->plans.empty());
}

// Whether the plan lays out the workspace: its toolbar goes into reaper.ini.
bool lays_out_workspace(const Json& view) {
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
    std::optional<bool> workspace;
    Ids planned;
    bool workspace_steps;
  };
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
  std::atomic<int> loads{0};
  lvkw_test::AppWorld app([&](Services& s) {
    s.env = homeless;
    lvkw_test::count_catalog_loads(s, loads);
  });
  cw::seed_cache(lvkw_core::paths::manager_cache_dir().value());

  EXPECT_EQ(app.call("new_install_plan", {{"kind", "standard"}, {"components", Json::array()}, {"theme", false}}),
            Outcome(ApiError::not_found("resource folder")));
  EXPECT_EQ(loads, 0);

  const Outcome portable =
      app.call("new_install_plan", {{"kind", "portable"}, {"components", Json::array()}, {"theme", false}});
  ASSERT_TRUE(std::holds_alternative<Json>(portable)) << lvkw_test::outcome_text(portable);
  const PlannedRun run = app.shared().state.lock()->plans.at(std::get<Json>(portable).at("id").get<std::string>());
  EXPECT_EQ(run.install.program_dir, fs::path("/opt/REAPER"));
  EXPECT_EQ(run.install.resource_dir, fs::path("/opt/REAPER"));
}

}  // namespace
}  // namespace lvkw_app
