// add_repo while other commands change repos.json or the approved hosts: its
// fetch waits at a gate, and the fake fetcher checks the host policy only
// when it answers, as a late request would meet it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/plans/plan_store.hpp"
#include "app/repos/new_repo.hpp"
#include "core/net/policy.hpp"
#include "core/repos.hpp"
#include "tests/support/command_checks.hpp"
#include "tests/support/components.hpp"
#include "tests/support/gate.hpp"
#include "tests/support/repo_fixture.hpp"

namespace lvkw_app {
namespace {

namespace fs = std::filesystem;
using lvkw_core::repos::repo_id;
using lvkw_core::util::json::Json;
using lvkw_test::outcome_text;

// The repo that the tests with a single add use. Its host is on no list of built-in hosts a test
// relies on, so adding it needs approveHost.
constexpr std::string_view kNewUrl = "https://new.example.org/index.xml";

// The fixture splits a command into two halves: start_add sends it off, fetches_waiting proves its
// fetch has reached the gate, the test changes something, and gate->open() lets the command
// finish.
class AddRepoConcurrencyTest : public lvkw_test::RepoFixture {
 protected:
  AddRepoConcurrencyTest() {
    cache_only = true;
    // The gate member has its own initialiser, which runs before this body, so the pointer handed
    // over here is never null.
    app.fetcher().check_policy(true).hold_at(gate);
  }

  // Returns while the command is still running, so the caller can act before the fetch is
  // answered. An empty name is left out of the arguments altogether; the repo is then named by its
  // index.
  std::future<Outcome> start_add(std::string_view url, std::string_view name = "", bool approve = true) {
    Json args{{"url", url}, {"approveHost", approve}};
    if (!name.empty()) args["name"] = name;
    return app.commands().invoke("add_repo", std::move(args));
  }

  // Waits until `n` fetches wait at the gate; fails the test after a while.
  bool fetches_waiting(int n) {
    // The fetch starts on another thread, so its arrival can only be polled for, and the deadline
    // keeps a command that never fetches from hanging the run.
    const auto deadline = std::chrono::steady_clock::now() + lvkw_test::kAnswerTimeout;
    while (app.fetcher().in_flight() < n) {
      if (std::chrono::steady_clock::now() > deadline) {
        // ADD_FAILURE records the failure but does not stop the test, hence the bool for the
        // caller's ASSERT_TRUE.
        ADD_FAILURE() << "fewer than " << n << " fetches arrived";
        return false;
      }
      std::this_thread::yield();
    }
    return true;
  }

  // Takes the result out of the future, so call it once per command. On a timeout it returns an
  // error in place of the outcome, because get() would block without limit.
  static Outcome answer(std::future<Outcome>& pending) {
    if (pending.wait_for(lvkw_test::kAnswerTimeout) != std::future_status::ready) {
      ADD_FAILURE() << "no answer";
      return ApiError{ApiCode::Other, "no answer"};
    }
    return pending.get();
  }

  // Shared with the fetcher. Assigning a new gate here is not enough: the fetcher must be given it
  // through hold_at too.
  std::shared_ptr<lvkw_test::Gate> gate = std::make_shared<lvkw_test::Gate>();
};

// Approving a plan's host must add to the allowed hosts, not replace them. The held fetch meets
// the policy only after the gate opens, so a lost new.example.org would make the add fail.
TEST_F(AddRepoConcurrencyTest, AnApprovalElsewhereKeepsTheHostTheFetchNeeds) {
  app.fetcher().serve(std::string(kNewUrl), index_named("New"));
  auto adding = start_add(kNewUrl);
  ASSERT_TRUE(fetches_waiting(1));
  // The approval already counts while the fetch is held, before add_repo has answered.
  EXPECT_TRUE(lvkw_core::net::is_host_allowed("new.example.org"));

  lvkw_core::plan::Plan plan("standard", "Install a");
  // A single download from a second host gives approve_plan_hosts something to approve.
  plan.steps = {lvkw_core::plan::Download{"https://second.example.org/a.zip", std::nullopt, "s1", 10}};
  plan.finalize();
  const std::string plan_id =
      remember(app.shared(), std::move(plan), lvkw_test::install_at(app.tmp() / "res"), false)["id"];
  ASSERT_TRUE(std::holds_alternative<Json>(app.call("approve_plan_hosts", {{"planId", plan_id}})));

  gate->open();
  const Json rows = value(answer(adding));
  EXPECT_EQ(row(rows, repo_id(kNewUrl)).value("name", ""), "New");
  // Compared as a set, since the order of the two approvals does not matter here.
  const std::vector<std::string> hosts = store().repo_settings().approved_hosts;
  EXPECT_EQ(std::set<std::string>(hosts.begin(), hosts.end()),
            (std::set<std::string>{"new.example.org", "second.example.org"}));
  EXPECT_TRUE(app.shared().repo_settings.pending().empty());
}

// The switch is saved while the add is held. An add that wrote back settings read before its fetch
// would lose the override, so it must build on what is stored when it saves.
TEST_F(AddRepoConcurrencyTest, ASwitchMeanwhileKeepsBothChanges) {
  lvkw_core::repos::RepoSettings settings;
  settings.user = {{"Old", "https://github.com/someone/old/raw/main/index.xml"}};
  ASSERT_TRUE(store().set_repo_settings(settings));
  const std::string old_id = repo_id(settings.user[0].url);
  app.fetcher().serve(std::string(kNewUrl), index_named("New"));

  auto adding = start_add(kNewUrl);
  ASSERT_TRUE(fetches_waiting(1));
  const Json switched = value(app.call("set_repo_enabled", {{"id", old_id}, {"enabled", false}}));
  // The fallback is true, so a row without the key fails as well.
  EXPECT_EQ(row(switched, old_id).value("enabled", true), false);
  gate->open();
  ASSERT_TRUE(std::holds_alternative<Json>(answer(adding)));

  const auto saved = store().repo_settings();
  // Order counts here: the new repo goes after the existing one, and the override of the old repo
  // stays the only one.
  EXPECT_EQ(saved.user, (std::vector<lvkw_core::repos::UserRepo>{settings.user[0], {"New", std::string(kNewUrl)}}));
  EXPECT_EQ(saved.approved_hosts, std::vector<std::string>{"new.example.org"});
  EXPECT_EQ(saved.overrides, (std::map<std::string, bool>{{old_id, false}}));
}

// Two adds are both past the start of their fetch before either may finish, so a clash of address
// or name has to be settled afterwards. One address gives one success and one refusal; one name
// gives two repos, the later renamed to "foo (2)".
TEST_F(AddRepoConcurrencyTest, TwoAddsAtOnce) {
  const std::string listed = lvkw_test::error_text(ApiCode::Other, kRepoListedText);
  const struct {
    std::string label;
    std::string first_url;
    std::string second_url;
    // The second starts once the first waits for its index, and relies on
    // the host the first approved.
    bool second_approves;
    // Two successes collapse into the single entry "rows", so a refusal that should have come
    // shows up as a missing text.
    std::set<std::string> answers;  // outcome texts, but "rows" for rows
    std::set<std::string> names;
    std::set<std::string> hosts;
  } cases[] = {
      {"one address", "https://new.example.org/index.xml", "https://new.example.org/index.xml", true,
       {"rows", listed}, {"foo"}, {"new.example.org"}},
      {"one address, approved once", "https://late.example.org/index.xml", "https://late.example.org/index.xml",
       false, {"rows", listed}, {"foo"}, {"late.example.org"}},
      {"one name", "https://one.example.org/i.xml", "https://two.example.org/i.xml", true, {"rows"},
       {"foo", "foo (2)"}, {"one.example.org", "two.example.org"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The cases share one store, so the repos and hosts saved by the previous case are cleared
    // first.
    ASSERT_TRUE(store().set_repo_settings({}));
    // The previous case left its gate open. A fresh closed one must be in place before the adds
    // start, or their fetches would run straight through.
    gate = std::make_shared<lvkw_test::Gate>();
    app.fetcher().hold_at(gate);
    app.fetcher().serve(c.first_url, index_named("x")).serve(c.second_url, index_named("x"));

    auto first = start_add(c.first_url, "foo");
    if (!c.second_approves) {
      // Without this wait the second add could look at the host before the first has approved it.
      ASSERT_TRUE(fetches_waiting(1));
    }
    auto second = start_add(c.second_url, "foo", c.second_approves);
    ASSERT_TRUE(fetches_waiting(2));
    gate->open();
    std::set<std::string> answers;
    for (auto* pending : {&first, &second}) {
      const Outcome o = answer(*pending);
      answers.insert(std::holds_alternative<Json>(o) ? "rows" : outcome_text(o));
    }
    EXPECT_EQ(answers, c.answers);
    const auto names = user_names();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), c.names);
    // The set hides repeats: two repos both called "foo" would pass the check above and fail this
    // one. The host count below works the same way.
    EXPECT_EQ(names.size(), c.names.size());
    const auto hosts = store().repo_settings().approved_hosts;
    EXPECT_EQ(std::set<std::string>(hosts.begin(), hosts.end()), c.hosts);
    EXPECT_EQ(hosts.size(), c.hosts.size());
  }
}

TEST_F(AddRepoConcurrencyTest, AFailedSaveAnswersTheStoreErrorAndKeepsTheHostAllowed) {
  // app.call waits for the answer on this thread, so nobody could open the gate later.
  gate->open();
  app.fetcher().serve(std::string(kNewUrl), index_named("New"));
  // A folder where the file belongs makes saving fail.
  fs::create_directories(repos_file());
  // An update that changes nothing yields the store's own error, which the command's answer is
  // compared with, and proves that saving does fail.
  const auto store_error = store().update_repo_settings([](auto&) { return lvkw_core::Result<void>{}; });
  ASSERT_FALSE(store_error);

  const Outcome got = app.call("add_repo", {{"url", kNewUrl}, {"approveHost", true}});
  EXPECT_EQ(outcome_text(got), outcome_text(ApiError::from(store_error.error())));
  // The approval in memory outlives the failed save.
  EXPECT_TRUE(lvkw_core::net::is_host_allowed("new.example.org"));
  EXPECT_TRUE(fs::is_directory(repos_file()));
}

}  // namespace
}  // namespace lvkw_app
