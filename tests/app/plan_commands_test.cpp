/*
 * Exercises the three planning commands, plan_action, plan_profile and plan_update_all, against
 * one registered portable REAPER and a cached catalog, along with the id expansion and plan
 * building beneath them. The fixture registers the installation first, because the helpers add its
 * id to each request, and it seeds the cache so that catalogs can be built from it. Settings and
 * profiles are written through the Store between calls, and the commands are expected to pick them
 * up. Results are read from the returned view or, for plan ids and the installation, from the
 * shared state.
 */
#include "app/commands/plan_commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/plans/build_plan.hpp"
#include "core/manager/store.hpp"
#include "core/paths.hpp"
#include "core/registry/registry.hpp"
#include "core/util/sqlite.hpp"

#include <sqlite3.h>
#include "tests/support/app_world.hpp"
#include "tests/support/catalog_world.hpp"
#include "tests/support/command_checks.hpp"
#include "tests/support/components.hpp"
#include "tests/support/fake_reaper.hpp"

namespace lvkw_app {
namespace {

namespace fs = std::filesystem;
namespace cw = lvkw_test::catalog_world;
namespace model = lvkw_core::model;
using lvkw_core::manager::Store;
using lvkw_core::util::json::Json;
using Ids = std::vector<std::string>;

// A portable REAPER registered under its id, over the catalog world read
// from the cache; catalog builds are counted.
class PlanCommandsTest : public ::testing::Test {
 protected:
  // Captured by the loader callback in app, so it has to be declared before it and outlive it.
  std::atomic<int> loads{0};
  lvkw_test::AppWorld app{[this](Services& s) {
    lvkw_test::count_catalog_loads(s, loads);
  }};
  lvkw_test::FakeReaper reaper;
  std::string install_id;

  void SetUp() override { add_reaper("v7.28\n"); }

  // The whatsnew text sets the REAPER version the installation appears to have. SetUp uses 7.28; a
  // test may call this again to put another version in the same folder.
  void add_reaper(const std::string& whatsnew) {
    reaper = lvkw_test::make_fake_reaper(app.tmp() / "R", {.portable = true, .whatsnew = whatsnew});
    install_id = value(app.call("add_install", {{"dir", reaper.program_dir.string()}})).at("id");
    cw::seed_cache(cache_dir(), {cw::user_repo_source_id()});
  }

  // Opens the store anew each time, so a test works on what is stored now and not on an earlier
  // copy.
  Store store() const { return Store::open_default().value(); }
  fs::path cache_dir() const { return lvkw_core::paths::manager_cache_dir().value(); }

  // Reads the settings, changes one field and writes them back, so the others keep their values.
  void set_channel(const std::string& channel) {
    auto settings = store().settings();
    settings.channel = channel;
    ASSERT_TRUE(store().set_settings(settings));
  }

  // Runs the overview command for its side effect: it leaves the catalog in the shared state. The
  // shared pointer keeps that catalog alive after the lock is released.
  std::shared_ptr<const lvkw_core::catalog::Catalog> catalog() {
    EXPECT_TRUE(std::holds_alternative<Json>(app.call("overview", {{"installId", install_id}})));
    return app.shared().state.lock()->catalog;
  }

  // Adds the fixture's installation id to a copy of the arguments, so tests name only what
  // differs.
  Json plan(const Json& args, std::string_view command = "plan_action") {
    Json all = args;
    all["installId"] = install_id;
    return value(app.call(command, all));
  }

  // An outcome other than JSON fails the test with its message and yields a null value.
  static Json value(const Outcome& outcome) {
    if (const auto* json = std::get_if<Json>(&outcome)) return *json;
    if (const auto* error = std::get_if<ApiError>(&outcome)) ADD_FAILURE() << "error: " << error->message;
    if (const auto* shell = std::get_if<ShellError>(&outcome)) ADD_FAILURE() << "shell: " << shell->text;
    return Json();
  }
  static Ids texts(const Json& list) { return list.get<Ids>(); }
};

TEST_F(PlanCommandsTest, RefusalsBeforeTheCatalogNameWhatIsMissing) {
  struct Case {
    std::string install;
    std::string profile;
    std::string message;
  };
  // The first two rows have both ids wrong and still report the installation, which shows that it
  // is looked up before the profile.
  const std::vector<Case> cases = {
      {"p-000000000000", "no-such-profile", "installation not found"},
      {"", "no-such-profile", "installation not found"},
      {"known", "no-such-profile", "profile not found"},
  };
  for (const Case& c : cases) {
    // "known" stands for the registered id, which exists only at run time.
    const std::string id = c.install == "known" ? install_id : c.install;
    EXPECT_EQ(app.call("plan_profile", {{"installId", id}, {"profileId", c.profile}}),
              Outcome(ApiError{ApiCode::NotFound, c.message}))
        << c.install;
  }
  // The count starts before SetUp, so it also shows that registering an installation builds no
  // catalog.
  EXPECT_EQ(loads, 0);
  EXPECT_TRUE(app.shared().state.lock()->plans.empty());
}

TEST_F(PlanCommandsTest, AbsentNullAndEmptyListsPlanAlike) {
  std::vector<Json> views;
  using Sent = std::optional<Json>;  // none: the keys are left out
  // Sent() leaves the keys out, Sent(nullptr) sends an explicit JSON null and the last one an
  // empty list.
  for (const Sent& list : {Sent(), Sent(nullptr), Sent(Json::array())}) {
    Json args = {{"action", "install"}, {"ids", {cw::kGlyphsmith}}};
    if (list) {
      args["replaceForeign"] = *list;
      args["skipRequires"] = *list;
    }
    Json view = plan(args);
    // Each plan gets an id of its own, so the views could not be equal with it left in.
    view.erase("id");
    views.push_back(view);
  }
  EXPECT_EQ(texts(views[0].at("components")), Ids{std::string(cw::kGlyphsmith)});
  EXPECT_EQ(views[1], views[0]);
  EXPECT_EQ(views[2], views[0]);
}

TEST_F(PlanCommandsTest, TheWildcardPlansTheMakersComponentsButThemesInCatalogOrder) {
  Ids maker;
  // The expected ids are gathered from the catalog itself, in its order, so the test also fixes
  // the order of the expansion.
  for (const auto& component : catalog()->components) {
    if (component.lumivester && component.kind != model::ComponentKind::Theme) maker.push_back(component.id);
  }
  // Guards against a catalog so small that the comparison below would prove little.
  ASSERT_GE(maker.size(), 5u);
  set_channel("pre");  // one of them has only a pre-release
  EXPECT_EQ(texts(plan({{"action", "install"}, {"ids", {"lv:*"}}}).at("components")), maker);
}

TEST_F(PlanCommandsTest, AProfilePlansItsComponentsAndTheMakersThemes) {
  ASSERT_TRUE(store().save_profile({.id = "mine",
                                    .name = "Mine",
                                    .builtin = false,
                                    .components = {std::string(cw::kGlyphsmith)},
                                    .theme = true}));
  // The profile names one component. Nightfall comes from its theme switch and is placed after the
  // profile's own ids.
  const Json view = plan({{"profileId", "mine"}}, "plan_profile");
  EXPECT_EQ(texts(view.at("components")), (Ids{std::string(cw::kGlyphsmith), std::string(cw::kNightfall)}));
  EXPECT_EQ(view.at("installId"), install_id);
}

// Tests profile_ids alone, on catalogs built by hand, so that order and duplicates can be seen
// without a planner behind it.
TEST(ProfileIdsTest, ExpandedIdsThenTheMakersThemesWhenTheSwitchIsOn) {
  const model::SourceRef maker_source = lvkw_test::maker_index();
  const model::SourceRef other_source = lvkw_test::reateam_index();
  auto maker = [&](std::string id, model::ComponentKind kind) {
    auto c = lvkw_test::package(std::move(id), maker_source, {}, kind);
    c.lumivester = true;
    return c;
  };
  const std::vector<model::Component> with_themes = {
      maker("pkg:LV/Themes/Dark", model::ComponentKind::Theme),
      maker("pkg:LV/Scripts/a.lua", model::ComponentKind::Script),
      lvkw_test::package("pkg:RT/Themes/Other", other_source, {}, model::ComponentKind::Theme),
      maker("pkg:LV/Themes/Light", model::ComponentKind::Theme),
  };
  // Keeps the script and the other repository's theme, so the case without maker themes also shows
  // that a foreign theme is no substitute.
  const std::vector<model::Component> without_themes = {with_themes[1], with_themes[2]};
  struct Case {
    std::string what;
    const std::vector<model::Component>* catalog;
    Ids profile;
    bool theme;
    Ids expected;
  };
  // In the first case "x" stands on both sides of the wildcard and is kept twice, since the two
  // are not neighbours. With the wildcard and the switch both on, a theme still appears once,
  // because the wildcard itself leaves themes out.
  const std::vector<Case> cases = {
      {"wildcard, switch off: no theme", &with_themes, {"x", "lv:*", "x"}, false, {"x", "pkg:LV/Scripts/a.lua", "x"}},
      {"themes appended", &with_themes, {"x"}, true, {"x", "pkg:LV/Themes/Dark", "pkg:LV/Themes/Light"}},
      {"wildcard and themes: each theme once", &with_themes, {"lv:*"}, true,
       {"pkg:LV/Scripts/a.lua", "pkg:LV/Themes/Dark", "pkg:LV/Themes/Light"}},
      {"a theme named by its id stays", &with_themes, {"pkg:LV/Themes/Dark"}, false, {"pkg:LV/Themes/Dark"}},
      {"no maker themes", &without_themes, {"lv:*", "y"}, true, {"pkg:LV/Scripts/a.lua", "y"}},
      {"empty profile", &with_themes, {}, false, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(profile_ids(*c.catalog, c.profile, c.theme), c.expected) << c.what;
  }
}

TEST_F(PlanCommandsTest, TheRegistrysWritableFlagAndItsLookups) {
  const auto shared_catalog = catalog();
  const auto install = lvkw_core::manager::Store::open_default()->installs().at(0);
  struct Seen {
    bool writable = false;
    Ids old_files;
  };
  // Passes build_plan a callback in place of the planner. It notes the input it is given and
  // returns an empty plan, so the test sees what a planner would see.
  auto observe = [&] {
    Seen seen;
    auto planned = build_plan(*shared_catalog, install, {}, {}, [&](const lvkw_core::planner::PlanInput& input) {
      seen.writable = input.registry_writable;
      seen.old_files = input.old_files(cw::kGlyphsmith);
      return lvkw_core::Result<lvkw_core::plan::Plan>(lvkw_core::plan::Plan(install.id, "seen"));
    });
    EXPECT_TRUE(planned.has_value());
    return seen;
  };

  // With no database yet the registry counts as writable, since there is nothing of another
  // version to protect, and no old files are known.
  ASSERT_FALSE(fs::exists(lvkw_core::registry::Registry::db_path(reaper.resource_dir)));
  Seen none = observe();
  EXPECT_TRUE(none.writable);
  EXPECT_EQ(none.old_files, Ids{});

  lvkw_test::register_entries(reaper.resource_dir, {lvkw_test::reg_spec("Lumivester ReaScripts", "Scripts",
                                                                        "LV_Glyphsmith.lua", "1.2",
                                                                        {"Scripts/LV_Glyphsmith.lua"})});
  EXPECT_TRUE(observe().writable);
  {
    // A schema version this build does not write: ReaPack's older one.
    auto db = lvkw_core::util::sqlite::Db::open(lvkw_core::registry::Registry::db_path(reaper.resource_dir).native(),
                                               SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(db);
    // Changes the version number alone; the entry registered above stays in place.
    ASSERT_TRUE(db->exec("PRAGMA user_version = 5"));
  }
  // An older schema rules out writing but not reading: the flag turns false while the old file is
  // still found.
  Seen old = observe();
  EXPECT_FALSE(old.writable);
  EXPECT_EQ(old.old_files, Ids{"Scripts/LV_Glyphsmith.lua"});
}

TEST_F(PlanCommandsTest, OnlyTheExactPreChannelPlansPreReleases) {
  struct Case {
    std::string channel;
    bool pre;
  };
  // The channel is compared exactly: another case or a leading space counts as not asking for
  // pre-releases.
  for (const Case& c : std::vector<Case>{{"pre", true}, {"Pre", false}, {" pre", false}, {"stable", false}}) {
    set_channel(c.channel);
    // Prism has nothing but a pre-release.
    const Outcome outcome =
        app.call("plan_action", {{"installId", install_id}, {"action", "install"}, {"ids", {cw::kPrism}}});
    // Without pre-releases there is no release left to plan, so the command answers with an error
    // and not with an empty plan.
    if (c.pre) {
      ASSERT_TRUE(std::holds_alternative<Json>(outcome)) << lvkw_test::outcome_text(outcome);
      EXPECT_EQ(texts(std::get<Json>(outcome).at("components")), Ids{std::string(cw::kPrism)});
    } else {
      EXPECT_EQ(outcome, Outcome(ApiError{ApiCode::Unsupported,
                                          "unsupported: no release for " + std::string(cw::kPrism)}))
          << "'" << c.channel << "'";
    }
  }
}

TEST_F(PlanCommandsTest, AnUnregisteredPackageOfAUserRepositoryIsPlannedThroughItsPlaceholderRow) {
  auto repos = store().repo_settings();
  repos.user.push_back(cw::user_repo());
  ASSERT_TRUE(store().set_repo_settings(repos));
  // Seeded again once the repository is in the settings, this time without the source id that
  // add_reaper passes.
  cw::seed_cache(cache_dir());
  const Json view = plan({{"action", "install"}, {"ids", {cw::kGainstager}}});
  EXPECT_EQ(texts(view.at("components")), Ids{std::string(cw::kGainstager)});
  // Matching ids alone would not show that the package can be installed, so the plan must also
  // contain steps.
  EXPECT_FALSE(view.at("steps").empty());
}

TEST_F(PlanCommandsTest, UpdateAllWithNothingToUpdatePlansNothing) {
  // SetUp left version 7.28, for which REAPER itself would be an update; this second call removes
  // that one too.
  add_reaper("v7.42\n");  // the catalog's newest REAPER
  for (const bool include_unknown : {false, true}) {
    const Json view = plan({{"includeUnknown", include_unknown}}, "plan_update_all");
    EXPECT_EQ(view.at("components"), Json::array()) << view.dump();
  }
}

TEST_F(PlanCommandsTest, OnlyAPlanUsesAnIdAndNoneIsANewInstallation) {
  // Ids count up from "p1". The refused request that follows must not use one up, so the next
  // successful plan is "p2" and not "p3".
  EXPECT_EQ(plan({{"action", "install"}, {"ids", {cw::kGlyphsmith}}}).at("id"), "p1");
  // The planner refuses an id the catalog does not have.
  EXPECT_TRUE(std::holds_alternative<ApiError>(
      app.call("plan_action", {{"installId", install_id}, {"action", "install"}, {"ids", {"pkg:nowhere"}}})));
  EXPECT_EQ(plan({{"includeUnknown", true}}, "plan_update_all").at("id"), "p2");
  // The lock is held to the end of the test, so it is taken after the last command has run.
  auto state = app.shared().state.lock();
  ASSERT_EQ(state->plans.size(), 2u);
  for (const auto& [id, run] : state->plans) {
    EXPECT_FALSE(run.new_install) << id;
    EXPECT_EQ(run.install.id, install_id) << id;
  }
}

}  // namespace
}  // namespace lvkw_app
