/*
 * Runs the catalog commands (overview, refresh_sources, catalog and browse_packages) against a
 * seeded cache and a fake fetcher. The fixture counts catalog loads and can make the loader throw,
 * so a test can tell a reused catalog from a new load and a refusal from a failed build. Tests
 * write installations, pins, repositories and settings to the default store first, then call a
 * command and compare its JSON. The host's log shows which events went out and in what order with
 * the answers.
 */
#include "app/commands/catalog_commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/catalog/catalog.hpp"
#include "core/manager/store.hpp"
#include "core/paths.hpp"
#include "tests/support/app_world.hpp"
#include "tests/support/catalog_world.hpp"

namespace lvkw_app {
namespace {

namespace fs = std::filesystem;
namespace cw = lvkw_test::catalog_world;
using lvkw_core::catalog::SOURCES;
using lvkw_core::manager::Store;
using lvkw_core::util::json::Json;
using Entry = lvkw_test::RecordingHost::Entry;

// A command world whose catalog loads are counted and can be made to fail.
class CatalogCommandsTest : public ::testing::Test {
 protected:
  // Declared before app, whose loader refers to both: they are there before the world is made and
  // are destroyed after it. They are atomic because a load can run on another thread than the
  // test.
  std::atomic<int> loads{0};
  std::atomic<bool> loader_throws{false};
  lvkw_test::AppWorld app{[this](Services& s) {
    lvkw_test::count_catalog_loads(s, loads, &loader_throws);
  }};

  Store store() const { return Store::open_default().value(); }
  fs::path cache_dir() const { return lvkw_core::paths::manager_cache_dir().value(); }

  // Registers portable installations with these ids, each with its own
  // resource folder, and no search of the machine.
  void register_installs(const std::vector<std::string>& ids) {
    lvkw_core::manager::InstallsFile file;
    // Says that the search has already been done, so the list below is taken as it stands.
    file.detected = true;
    for (const auto& id : ids) {
      lvkw_core::model::Install install;
      install.id = id;
      install.label = "Install " + id;
      install.kind = lvkw_core::model::InstallKind::Portable;
      install.resource_dir = app.tmp() / "installs" / id;
      fs::create_directories(install.resource_dir);
      file.installs.push_back(install);
    }
    // A failed ASSERT leaves only this helper; the test itself goes on with the failure recorded.
    ASSERT_TRUE(store().save_installs_file(file));
  }
  void add_user_repo() {
    lvkw_core::repos::RepoSettings repos;
    repos.user.push_back(cw::user_repo());
    ASSERT_TRUE(store().set_repo_settings(repos));
  }
  void set_channel(std::string channel, bool offline = false) {
    // Starts from default settings and not from the stored ones, so each call also resets the
    // rest: set_channel("pre") after an offline call turns offline off again.
    lvkw_core::manager::Settings settings;
    settings.channel = std::move(channel);
    settings.offline = offline;
    ASSERT_TRUE(store().set_settings(settings));
  }

  // The answer's JSON; fails the test for anything else.
  static Json value(const Outcome& outcome) {
    // Any other outcome records a failure with its message and gives the caller a null value.
    if (const auto* json = std::get_if<Json>(&outcome)) return *json;
    if (const auto* error = std::get_if<ApiError>(&outcome)) ADD_FAILURE() << "error: " << error->message;
    if (const auto* shell = std::get_if<ShellError>(&outcome)) ADD_FAILURE() << "shell: " << shell->text;
    return Json();
  }
  // The pointer leads into rows, so rows must be a variable that outlives it and not a temporary.
  // It is null when no row has the id.
  static const Json* row(const Json& rows, std::string_view id) {
    for (const auto& r : rows) {
      if (r.at("id") == id) return &r;
    }
    return nullptr;
  }
};

TEST_F(CatalogCommandsTest, AnUnknownInstallationIsRefusedBeforeAnyCatalogWork) {
  register_installs({"p-abc"});
  // With a full cache a load would succeed, so zero loads below means that the id was checked
  // first.
  cw::seed_cache(cache_dir());
  // Each id differs from the registered "p-abc" only by letter case or a leading blank: ids are
  // compared exactly, without trimming.
  const struct {
    std::string command;
    Json args;
  } cases[] = {
      {"overview", {{"installId", "P-ABC"}}},
      {"overview", {{"installId", " p-abc"}}},
      {"browse_packages", {{"installId", "P-abc"}, {"query", Json::object()}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app.call(c.command, c.args), Outcome(ApiError{ApiCode::NotFound, "installation not found"}))
        << c.command << " " << c.args;
  }
  EXPECT_EQ(loads, 0);
  EXPECT_TRUE(app.fetcher().calls().empty());
}

TEST_F(CatalogCommandsTest, OverviewOfARegisteredInstallationWithItsPins) {
  register_installs({"a", "b"});
  cw::seed_cache(cache_dir());
  ASSERT_TRUE(store().set_pinned("a", cw::kPulsewright, true));
  // A pin of the other installation on another package; it would show up in the set below if pins
  // were read without regard to the id.
  ASSERT_TRUE(store().set_pinned("b", cw::kGlyphsmith, true));

  const Json view = value(app.call("overview", {{"installId", "a"}}));
  std::vector<std::string> keys;
  for (const auto& [key, _] : view.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"install", "reaper", "components", "counts", "health", "sources"}));
  EXPECT_EQ(view.at("install").at("id"), "a");
  EXPECT_EQ(view.at("reaper").at("id"), "reaper");
  std::set<std::string> pinned;
  for (const auto& r : view.at("components")) {
    if (r.at("pinned") == true) pinned.insert(r.at("id").get<std::string>());
  }
  EXPECT_EQ(pinned, (std::set<std::string>{std::string(cw::kPulsewright)}));
  // The built-in sources alone; a user repository would make it 6, as in the offline test below.
  EXPECT_EQ(view.at("sources").size(), 5u);
}

TEST_F(CatalogCommandsTest, RefreshWithoutForceOnACurrentCatalogStillSendsTheEventFirst) {
  cw::serve(app.fetcher());
  // The forced refresh makes the first load and sends the first of the two events counted at the
  // end.
  ASSERT_TRUE(std::holds_alternative<Json>(app.call("refresh_sources", {{"force", true}})));
  ASSERT_EQ(loads, 1);
  // Fetches so far, so the second refresh can be shown to add none.
  const std::size_t fetches = app.fetcher().calls().size();

  const Json answer = value(app.call("refresh_sources", {{"force", false}}));
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(app.fetcher().calls().size(), fetches);
  ASSERT_EQ(answer.size(), 5u);
  EXPECT_EQ(answer[4].at("id"), "lumivester");
  EXPECT_EQ(answer[4].at("ok"), true);

  // The handle was never set as APP: the event goes out all the same, just
  // before the answer, with the same list.
  const auto log = app.host().log();
  // Both entries are looked up from the end of the log, so at least two must be there before the
  // subtraction.
  ASSERT_GE(log.size(), 2u);
  const Entry& event = log[log.size() - 2];
  const Entry& reply = log.back();
  EXPECT_EQ(event.kind, Entry::Kind::Event);
  EXPECT_EQ(event.name, "sources_updated");
  EXPECT_EQ(event.payload, answer);
  EXPECT_EQ(reply.kind, Entry::Kind::Answer);
  EXPECT_EQ(reply.name, "refresh_sources");
  // One for each refresh, though only the first of them loaded anything.
  EXPECT_EQ(app.host().count(Entry::Kind::Event, "sources_updated"), 2u);
  EXPECT_EQ(app.host().count(Entry::Kind::Event, "boot_progress"), 0u);
}

TEST_F(CatalogCommandsTest, ARefreshWithoutForceReplacesACatalogFromTheCacheAlone) {
  cw::seed_cache(cache_dir());
  cw::serve(app.fetcher());
  // This load uses only the cached copies, as the flag on the next line confirms, and counts as
  // the first of the two.
  ASSERT_TRUE(std::holds_alternative<Json>(app.call("catalog")));
  ASSERT_TRUE(app.shared().state.lock()->catalog_from_cache);

  const Json answer = value(app.call("refresh_sources", {{"force", false}}));
  // Without force a current catalog would be kept; one built from the cache alone is not taken as
  // current, so a second load follows.
  EXPECT_EQ(loads, 2);
  EXPECT_FALSE(app.shared().state.lock()->catalog_from_cache);
  // A normal load, but not a forced one: the fresh copies are still used.
  EXPECT_EQ(app.fetcher().count(SOURCES[0].url), 0u);
  for (const auto& source : answer) EXPECT_EQ(source.at("ok"), true) << source;
}

TEST_F(CatalogCommandsTest, ARefreshWhoseBuildFailsSendsNoEvent) {
  loader_throws = true;
  // The loader's exception does not escape the command: it comes back as an ApiError with its text
  // after a fixed prefix.
  EXPECT_EQ(app.call("refresh_sources", {{"force", true}}),
            Outcome(ApiError{ApiCode::Other, "background task failed: loader broke"}));
  EXPECT_EQ(app.host().count(Entry::Kind::Event, "sources_updated"), 0u);
}

TEST_F(CatalogCommandsTest, AForcedRefreshOfflineTakesEveryCopyFromTheCache) {
  set_channel("stable", true);
  add_user_repo();
  // Every source is cached except the one named here, which gives the single failed row below.
  cw::seed_cache(cache_dir(), {std::string(SOURCES[2].id)});
  // The fetcher could answer, so an empty call list shows that offline wins over force.
  cw::serve(app.fetcher());

  const Json answer = value(app.call("refresh_sources", {{"force", true}}));
  EXPECT_TRUE(app.fetcher().calls().empty());
  // The five built-in sources and the user's repository.
  ASSERT_EQ(answer.size(), 6u);
  for (const auto& source : answer) {
    if (source.at("id") == SOURCES[2].id) {
      EXPECT_EQ(source.at("ok"), false);
      EXPECT_EQ(source.at("error"), "no cached copy");
    } else {
      EXPECT_EQ(source.at("ok"), true) << source;
      EXPECT_EQ(source.at("fromCache"), true) << source;
    }
  }
}

TEST_F(CatalogCommandsTest, TheCatalogRowsOfAnInstallationWithNothingInstalled) {
  // No REAPER in this catalog: its page is neither cached nor served.
  add_user_repo();
  cw::seed_cache(cache_dir(), {std::string(SOURCES[0].id)});
  // Pins stored under the blank installation's id are not read.
  ASSERT_TRUE(store().set_pinned("catalog", cw::kGlyphsmith, true));

  const struct {
    std::string channel;
    std::string prism_status;
  } cases[] = {{"stable", "unsupported"}, {"pre", "not_installed"}, {"Pre", "unsupported"}};
  // The channel is matched exactly: "Pre" gets the same status as "stable". The loads counted at
  // the end stay at 2 for all three rounds, so a changed channel alters the rows but does not load
  // the catalog again.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channel);
    set_channel(c.channel);
    const Json rows = value(app.call("catalog"));
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].at("id"), "reaper");
    for (const auto& r : rows) {
      EXPECT_EQ(r.at("pinned"), false) << r.at("id");
      EXPECT_FALSE(r.at("id").get<std::string>().starts_with("pkg:Harbor Audio/")) << r.at("id");
    }
    // Stops the test here when the row is absent, before the pointer is used on the next line.
    ASSERT_NE(row(rows, cw::kPrism), nullptr);
    EXPECT_EQ(row(rows, cw::kPrism)->at("status"), c.prism_status);
    EXPECT_EQ(row(rows, cw::kGlyphsmith)->at("status"), "not_installed");
    // The field is there and holds null, as opposed to a missing key, on which at() would throw.
    EXPECT_EQ(row(rows, "ext:reapack")->at("installed"), nullptr);
  }
  EXPECT_FALSE(fs::exists(cache_dir() / "empty-resource"));
  EXPECT_EQ(loads, 2);  // the cache alone (refused: no REAPER page), then the normal load, once
}

TEST_F(CatalogCommandsTest, BrowsingListsTheUserRepositoryWithThisInstallationsPins) {
  register_installs({"a", "b"});
  add_user_repo();
  cw::seed_cache(cache_dir());
  ASSERT_TRUE(store().set_pinned("a", cw::kGainstager, true));
  ASSERT_TRUE(store().set_pinned("a", cw::kGlyphsmith, true));
  // This package must be listed for "a" as well but without a pin, since the pin belongs to "b".
  ASSERT_TRUE(store().set_pinned("b", cw::kTapeWarmth, true));

  const Json page = value(app.call("browse_packages", {{"installId", "a"}, {"query", Json::object()}}));
  std::set<std::string> ids, pinned;
  for (const auto& r : page.at("rows")) {
    ids.insert(r.at("id").get<std::string>());
    if (r.at("pinned") == true) pinned.insert(r.at("id").get<std::string>());
  }
  EXPECT_TRUE(ids.contains(std::string(cw::kGainstager)));
  EXPECT_TRUE(ids.contains(std::string(cw::kTapeWarmth)));
  EXPECT_EQ(pinned, (std::set<std::string>{std::string(cw::kGainstager), std::string(cw::kGlyphsmith)}));

  // The repo filter narrows the rows to that repository, and total counts what is left after it.
  const Json only = value(
      app.call("browse_packages", {{"installId", "a"}, {"query", {{"repo", cw::kUserRepoName}}}}));
  EXPECT_EQ(only.at("total"), 2);
}

}  // namespace
}  // namespace lvkw_app
