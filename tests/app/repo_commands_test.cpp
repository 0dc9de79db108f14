/*
 * Drives the repository commands by name through the app's call entry point and checks both the
 * JSON that comes back and what was left behind. A test first prepares the store, the served
 * responses and the registered installations, then makes its calls, since a command sees only what
 * is set up by then. Results are read from the returned rows, from the saved repository settings
 * or raw file bytes, and from the process-wide host policy. Refusals are mostly listed in tables
 * and compared as outcome text.
 */
#include "app/commands/repo_commands.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "app/repos/new_repo.hpp"
#include "core/error.hpp"
#include "core/net/policy.hpp"
#include "core/registry/default_remotes.hpp"
#include "core/repos.hpp"
#include "core/sources/reapack_index.hpp"
#include "core/util/url.hpp"
#include "tests/support/catalog_world.hpp"
#include "tests/support/command_checks.hpp"
#include "tests/support/repo_fixture.hpp"

namespace lvkw_app {
namespace {

namespace fs = std::filesystem;
namespace cw = lvkw_test::catalog_world;
using lvkw_core::repos::repo_id;
using lvkw_core::util::json::Json;
using lvkw_test::outcome_text;
using lvkw_test::RepoFixture;

// Its tags do not match.
constexpr std::string_view kBrokenIndex = "<index><a></b></index>";
// Used both inside the remote lines given to register_install and for the expected id, so the two
// cannot drift apart.
constexpr std::string_view kRemoteUrl = "https://remote.example.org/index.xml";

class RepoCommandsTest : public RepoFixture {
 protected:
  // An id is derived from the address alone, which lets a test name a row before the app has
  // listed it.
  std::string remote_id() const { return repo_id(kRemoteUrl); }
};

// Wraps the error in an Outcome so that expected refusals can sit in a table and go through
// outcome_text like real results.
Outcome refusal(ApiCode code, std::string message) { return ApiError{code, std::move(message)}; }

// Every case must fail without changing the saved file or the approved hosts. The cases share one
// app and run in table order, and the offline case has to stay last because its setup leaves
// offline mode on.
TEST_F(RepoCommandsTest, AddRefusalsLeaveReposJsonAlone) {
  // A file already there, so a stray write would show.
  lvkw_core::repos::RepoSettings before;
  // This host is approved from the start, so the cases that use it get past the host check and
  // fail for a later reason.
  before.approved_hosts = {"kept.example.org"};
  ASSERT_TRUE(store().set_repo_settings(before));
  const auto bytes = repos_bytes();
  ASSERT_TRUE(bytes);
  // The policy list lives in the process, apart from the file, so it is set here to the same hosts
  // and the loop can watch both.
  lvkw_core::net::set_approved_hosts(before.approved_hosts);

  // The lambda returns nothing because ASSERT_TRUE can only be used in a function returning void.
  const auto offline = [] {
    auto settings = store().settings();
    settings.offline = true;
    ASSERT_TRUE(store().set_settings(settings));
  };
  // A built-in repository written in the raw file host's form. It must be refused as already
  // listed before any fetch, since the call count at the end leaves no room for it.
  const std::string raw_reateam = "https://raw.githubusercontent.com/ReaTeam/Extensions/master/index.xml";
  const struct {
    std::string label;
    Json args;
    Outcome expected;
    std::function<void()> setup;
  } cases[] = {
      {"plain http", {{"url", "http://repo.example.org/index.xml"}, {"approveHost", true}},
       refusal(ApiCode::Unsupported, std::string(kPlainHttpsText)), {}},
      {"user name", {{"url", "https://u@repo.example.org/index.xml"}, {"approveHost", true}},
       refusal(ApiCode::Unsupported, std::string(kPlainHttpsText)), {}},
      {"port", {{"url", "https://repo.example.org:8443/index.xml"}, {"approveHost", true}},
       refusal(ApiCode::Unsupported, std::string(kPlainHttpsText)), {}},
      {"ip host", {{"url", "https://10.0.0.1/index.xml"}, {"approveHost", true}},
       refusal(ApiCode::Unsupported, std::string(kBadRepoHostText)), {}},
      {"local host", {{"url", "https://box.local/index.xml"}, {"approveHost", true}},
       refusal(ApiCode::Unsupported, std::string(kBadRepoHostText)), {}},
      {"built-in, raw form", {{"url", raw_reateam}, {"approveHost", true}},
       refusal(ApiCode::Other, std::string(kRepoListedText)), {}},
      {"host not approved", {{"url", "https://new.example.org/index.xml"}},
       refusal(ApiCode::HostNotAllowed, "host not allowed: new.example.org"), {}},
      {"approved, then 404", {{"url", "https://new.example.org/index.xml"}, {"approveHost", true}},
       refusal(ApiCode::Offline, "network: https://new.example.org/index.xml: HTTP 404"), {}},
      {"not an index", {{"url", "https://kept.example.org/page.html"}},
       ApiError::from(lvkw_core::sources::reapack_index::parse(std::string(kBrokenIndex)).error()), {}},
      {"offline", {{"url", "https://kept.example.org/index.xml"}},
       refusal(ApiCode::Offline, "network: offline mode is on"), offline},
  };
  // Only this page is served, so the approved request to new.example.org finds nothing and yields
  // the 404 its case expects.
  app.fetcher().serve("https://kept.example.org/page.html", std::string(kBrokenIndex));
  for (const auto& c : cases) {
    // Cases without a setup hold an empty std::function, which would throw if it were called.
    if (c.setup) c.setup();
    EXPECT_EQ(outcome_text(app.call("add_repo", c.args)), outcome_text(c.expected)) << c.label;
    // Compared after each case rather than once at the end, so a stray write is reported under the
    // label that caused it.
    EXPECT_EQ(repos_bytes(), bytes) << c.label;
    // Matters most for the 404 case: an approval sent with an add that then fails must not stay in
    // force.
    EXPECT_FALSE(lvkw_core::net::is_host_allowed("new.example.org")) << c.label;
    // A failed add must not drop hosts that were approved earlier either.
    EXPECT_TRUE(lvkw_core::net::is_host_allowed("kept.example.org")) << c.label;
  }
  // Only the 404 and the page reached the network.
  EXPECT_EQ(app.fetcher().calls().size(), 2u);
}

// The cases build on each other, because a name counts as taken only once an earlier case has
// saved it. Reordering the three foo rows would change the expected suffixes.
TEST_F(RepoCommandsTest, AddStoresTheNormalisedAddressAndAUniqueName) {
  // Responses are registered under the normalised addresses, while the first case asks with
  // spaces, capitals, the default port and a dot-dot segment.
  app.fetcher()
      .serve("https://named.example.org/index.xml", index_named("  Named Index "))
      .serve("https://nameless.example.org/index.xml", index_named(""))
      .serve("https://foo.example.org/1.xml", index_named("ignored"))
      .serve("https://foo.example.org/2.xml", index_named("ignored"))
      .serve("https://foo.example.org/3.xml", index_named("ignored"));
  const struct {
    // A null or blank name falls back to the index's own name, trimmed, so "  Named Index "
    // becomes "Named Index". If the index has no name either, the host is used.
    Json args;
    std::string url;
    // Names are compared without regard to case, but the typed case is kept. With "foo" and "foo
    // (2)" saved, "FOO" clashes with the first and "FOO (2)" with the second, so the result is
    // "FOO (3)".
    std::string name;
  } cases[] = {
      {{{"url", "  https://Named.Example.org:443/a/../index.xml \n"}, {"name", nullptr}},
       "https://named.example.org/index.xml", "Named Index"},
      {{{"url", "https://nameless.example.org/index.xml"}, {"name", " \t"}}, "https://nameless.example.org/index.xml",
       "nameless.example.org"},
      {{{"url", "https://foo.example.org/1.xml"}, {"name", " foo "}}, "https://foo.example.org/1.xml", "foo"},
      {{{"url", "https://foo.example.org/2.xml"}, {"name", "foo"}}, "https://foo.example.org/2.xml", "foo (2)"},
      {{{"url", "https://foo.example.org/3.xml"}, {"name", "FOO"}}, "https://foo.example.org/3.xml", "FOO (3)"},
  };
  std::vector<lvkw_core::repos::UserRepo> expected;
  std::vector<std::string> hosts;
  for (const auto& c : cases) {
    Json args = c.args;
    args["approveHost"] = true;
    const Json rows = value(app.call("add_repo", args));
    // The row is found by the id of the normalised address, so an id made from the typed text
    // would not be found.
    const Json added = row(rows, repo_id(c.url));
    EXPECT_EQ(added.value("name", ""), c.name);
    EXPECT_EQ(added.value("url", ""), c.url);
    EXPECT_EQ(added.value("origin", ""), "user");
    EXPECT_EQ(added.value("approved", false), true);
    expected.push_back({c.name, c.url});
    // The optional-like result is used directly because the table's addresses are all well formed.
    const std::string host = lvkw_core::util::url::parse(c.url)->host_text();
    // Three cases share foo.example.org, so five added repositories must leave only three approved
    // hosts, in the order they were first approved.
    if (std::ranges::find(hosts, host) == hosts.end()) hosts.push_back(host);
  }
  const auto saved = store().repo_settings();
  EXPECT_EQ(saved.user, expected);
  EXPECT_EQ(saved.approved_hosts, hosts);
  // Adding a repository must not also record an on or off choice for it.
  EXPECT_TRUE(saved.overrides.empty());
}

TEST_F(RepoCommandsTest, AfterAddTheRowsShowTheRebuiltCatalog) {
  cw::serve(app.fetcher());
  const std::string id = repo_id(cw::kUserRepoUrl);
  // Listing before the add gives a catalog to compare with, so the later rows show that the add
  // replaced it.
  const Json first = value(app.call("list_repos"));
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].value("origin", ""), "builtin");
  EXPECT_EQ(first[0].value("ok", false), true);
  EXPECT_GT(first[0].value("packages", 0), 0);

  // github.com is on the built-in allow-list: no approval needed.
  const Json rows = value(app.call("add_repo", {{"url", cw::kUserRepoUrl}}));
  ASSERT_EQ(rows.size(), 3u);
  // The added repository comes after the two rows that were there before.
  EXPECT_EQ(rows[2].value("id", ""), id);
  EXPECT_EQ(rows[2].value("name", ""), cw::kUserRepoName);
  EXPECT_EQ(rows[2].value("packages", 0), 2);
  EXPECT_EQ(rows[2].value("ok", false), true);
  // Read with at, not value, so the key must be present and null; a missing key would throw.
  EXPECT_EQ(rows[2].at("error"), nullptr);
  EXPECT_TRUE(rows[2].at("fetchedAt").is_string());
  // The add already answers with the new state: a separate listing afterwards returns the very
  // same rows.
  EXPECT_EQ(value(app.call("list_repos")), rows);
  EXPECT_TRUE(store().repo_settings().approved_hosts.empty());
}

// The repositories page's road under the host policy: a repository on a host
// nobody approved yet is added with approval, listed, browsed, and removed.
TEST_F(RepoCommandsTest, AddListBrowseRemoveUnderTheHostPolicy) {
  // browse_packages takes an installation id, so one has to be registered even though no
  // repository comes from it.
  register_install("a");
  const std::string url = "https://harbor.example.org/index.xml";
  const std::string id = repo_id(url);
  cw::serve(app.fetcher());
  // With the policy check on, the fetcher serves this address only if the approval is in force by
  // the time the index is fetched.
  app.fetcher().check_policy(true).serve(url, cw::document(cw::user_repo_source_id()));
  // Filters by repository name and is used twice, to see the packages appear after the add and
  // vanish after the removal.
  const Json query{{"installId", "a"}, {"query", {{"repo", cw::kUserRepoName}}}};
  ASSERT_EQ(value(app.call("list_repos")).size(), 2u);

  const Json added = row(value(app.call("add_repo", {{"url", url}, {"approveHost", true}})), id);
  EXPECT_EQ(added.value("name", ""), cw::kUserRepoName);
  EXPECT_EQ(added.value("approved", false), true);
  EXPECT_EQ(added.value("packages", 0), 2);
  EXPECT_EQ(added.value("ok", false), true);
  EXPECT_EQ(row(value(app.call("list_repos")), id), added);
  const Json page = value(app.call("browse_packages", query));
  EXPECT_EQ(page.value("total", 0), 2);
  EXPECT_EQ(page.at("rows")[0].value("repo", ""), cw::kUserRepoName);

  const Json rows = value(app.call("remove_repo", {{"id", id}}));
  EXPECT_EQ(rows.size(), 2u);
  // The default of -1 makes a missing total fail instead of passing as zero.
  EXPECT_EQ(value(app.call("browse_packages", query)).value("total", -1), 0);
  EXPECT_TRUE(store().repo_settings().user.empty());
  // Removing a repository keeps the approval of its host, in the file and in the running policy.
  EXPECT_EQ(store().repo_settings().approved_hosts, std::vector<std::string>{"harbor.example.org"});
  EXPECT_TRUE(lvkw_core::net::is_host_allowed("harbor.example.org"));
}

TEST_F(RepoCommandsTest, SwitchingOnAndOff) {
  // The remote line gives the app a repository of ReaPack origin, which unlike a built-in one can
  // be switched.
  register_install("a", std::vector<std::string>{"Remote|" + std::string(kRemoteUrl) + "|1"});
  const std::string builtin = repo_id(lvkw_core::registry::kReaTeamExtensionsUrl);
  // Built-in repositories are refused in both directions, even when the call asks for the state
  // they are in. The last case sends the first ten characters of a real id and expects "not
  // found", so ids must match in full.
  const struct {
    std::string id;
    bool enabled;
    Outcome expected;
  } refusals[] = {
      {builtin, true, refusal(ApiCode::Unsupported, std::string(kBuiltinRepoText))},
      {builtin, false, refusal(ApiCode::Unsupported, std::string(kBuiltinRepoText))},
      {"repo-000000000000", true, refusal(ApiCode::NotFound, "repository not found")},
      {remote_id().substr(0, 10), false, refusal(ApiCode::NotFound, "repository not found")},
  };
  for (const auto& c : refusals) {
    EXPECT_EQ(outcome_text(app.call("set_repo_enabled", {{"id", c.id}, {"enabled", c.enabled}})),
              outcome_text(c.expected))
        << c.id;
    // No settings file exists at this point, and a refusal must not create one.
    EXPECT_FALSE(repos_bytes()) << c.id;
  }

  // Written although it equals the default.
  Json rows = value(app.call("set_repo_enabled", {{"id", remote_id()}, {"enabled", true}}));
  // The fallback is the opposite of the expected value, so a missing key fails the check.
  EXPECT_EQ(row(rows, remote_id()).value("enabled", false), true);
  EXPECT_EQ(store().repo_settings().overrides, (std::map<std::string, bool>{{remote_id(), true}}));

  rows = value(app.call("set_repo_enabled", {{"id", remote_id()}, {"enabled", false}}));
  const Json off = row(rows, remote_id());
  EXPECT_EQ(off.value("enabled", true), false);
  EXPECT_EQ(off.value("origin", ""), "reapack");
  // A switched-off repository is not loaded: no source, no packages.
  EXPECT_EQ(off.at("ok"), nullptr);
  EXPECT_EQ(off.at("error"), nullptr);
  EXPECT_EQ(off.at("fetchedAt"), nullptr);
  EXPECT_EQ(off.at("packages"), 0);
  // The second call replaces the stored choice under the same id.
  EXPECT_EQ(store().repo_settings().overrides, (std::map<std::string, bool>{{remote_id(), false}}));
}

TEST_F(RepoCommandsTest, RemovingOnlyUserRepositories) {
  register_install("a", std::vector<std::string>{"Remote|" + std::string(kRemoteUrl) + "|1"});
  const std::string user_url = "https://user.example.org/index.xml";
  lvkw_core::repos::RepoSettings settings;
  // Two user repositories, so that removing one shows the other is left in place.
  settings.user = {{"Mine", user_url}, {"Other", "https://other.example.org/i.xml"}};
  // One override belongs to the repository about to be removed and one to the remote, to tell a
  // targeted clean-up from a full one.
  settings.overrides = {{repo_id(user_url), false}, {remote_id(), false}};
  settings.approved_hosts = {"user.example.org"};
  ASSERT_TRUE(store().set_repo_settings(settings));
  const auto bytes = repos_bytes();

  const Outcome not_user = refusal(ApiCode::Unsupported, std::string(kNotUserRepoText));
  // An unknown id gets the same refusal as a listed repository the user did not add, whereas
  // set_repo_enabled answers "not found" for it.
  for (const std::string& id : {remote_id(), repo_id(lvkw_core::registry::kReaTeamExtensionsUrl),
                                std::string("repo-000000000000")}) {
    EXPECT_EQ(outcome_text(app.call("remove_repo", {{"id", id}})), outcome_text(not_user)) << id;
    EXPECT_EQ(repos_bytes(), bytes) << id;
  }

  const Json rows = value(app.call("remove_repo", {{"id", repo_id(user_url)}}));
  for (const auto& r : rows) EXPECT_NE(r.at("id"), repo_id(user_url));
  const auto after = store().repo_settings();
  EXPECT_EQ(after.user, (std::vector<lvkw_core::repos::UserRepo>{settings.user[1]}));
  // The removed repository takes its own override with it; the remote's stays.
  EXPECT_EQ(after.overrides, (std::map<std::string, bool>{{remote_id(), false}}));
  EXPECT_EQ(after.approved_hosts, settings.approved_hosts);
}

TEST_F(RepoCommandsTest, ReapackRepoIdsListsEveryRemoteInFileOrder) {
  register_install("bare");
  // The switched-off remote comes first and the addresses are not in alphabetical order, so
  // neither filtering by state nor sorting would pass.
  register_install("set-up", std::vector<std::string>{"Off|https://b.example.org/i.xml|0",
                                                      "On|https://a.example.org/i.xml|1"});
  // An installation without ReaPack set up is a normal answer with an empty list, not an error;
  // only an unknown installation is refused.
  EXPECT_EQ(outcome_text(app.call("reapack_repo_ids", {{"installId", "bare"}})),
            R"(value {"available":false,"ids":[]})");
  EXPECT_EQ(value(app.call("reapack_repo_ids", {{"installId", "set-up"}})),
            (Json{{"available", true},
                  {"ids", {repo_id("https://b.example.org/i.xml"), repo_id("https://a.example.org/i.xml")}}}));
  EXPECT_EQ(app.call("reapack_repo_ids", {{"installId", "nobody"}}),
            Outcome(ApiError{ApiCode::NotFound, "installation not found"}));
}

TEST_F(RepoCommandsTest, PlanToReapackStoresAOneStepPlan) {
  register_install("bare");
  const fs::path res = register_install("set-up", std::vector<std::string>{"Remote|" + std::string(kRemoteUrl) + "|1"});
  lvkw_core::repos::RepoSettings settings;
  settings.user = {{"Mine", "https://user.example.org/index.xml"}};
  ASSERT_TRUE(store().set_repo_settings(settings));
  const std::string mine = repo_id(settings.user[0].url);
  // Read in a lambda called on the spot, so the stream is closed again before the command runs.
  const std::string ini_before = [&] {
    std::ifstream in(res / "reapack.ini");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();

  const Json view = value(app.call("plan_repo_to_reapack", {{"installId", "set-up"}, {"repoId", mine}}));
  EXPECT_EQ(view.value("id", ""), "p1");
  EXPECT_EQ(view.value("title", ""), "Add Mine to ReaPack");
  ASSERT_EQ(view.at("steps").size(), 1u);
  EXPECT_EQ(view.at("steps")[0].value("op", ""), "reapack_remote");
  // The view returned to the caller must have a stored counterpart under the same id.
  ASSERT_EQ(app.shared().state.lock()->plans.count("p1"), 1u);
  EXPECT_FALSE(app.shared().state.lock()->plans.at("p1").new_install);

  // Each case breaks one condition: no reapack.ini, a remote already present there, an unknown
  // repository, an unknown installation.
  const struct {
    Json args;
    Outcome expected;
  } refusals[] = {
      {{{"installId", "bare"}, {"repoId", mine}},
       refusal(ApiCode::Unsupported,
               "unsupported: ReaPack is not set up in this installation yet (reapack.ini is missing). Install "
               "ReaPack and start REAPER once first.")},
      {{{"installId", "set-up"}, {"repoId", remote_id()}},
       refusal(ApiCode::Other, "ReaPack in this installation already has \"Remote\".")},
      {{{"installId", "set-up"}, {"repoId", "repo-000000000000"}}, refusal(ApiCode::NotFound, "repository not found")},
      {{{"installId", "nobody"}, {"repoId", mine}}, refusal(ApiCode::NotFound, "installation not found")},
  };
  for (const auto& c : refusals) {
    EXPECT_EQ(outcome_text(app.call("plan_repo_to_reapack", c.args)), outcome_text(c.expected)) << c.args;
  }
  // Still the one plan from the successful call, so no refusal stored another.
  EXPECT_EQ(app.shared().state.lock()->plans.size(), 1u);
  std::ifstream in(res / "reapack.ini");
  // Planning alone leaves reapack.ini untouched, byte for byte.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), ini_before);
}

}  // namespace
}  // namespace lvkw_app
