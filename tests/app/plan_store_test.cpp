/*
 * Checks how plans are remembered and how their download hosts get approved. remember() puts a
 * plan into a Shared under a fresh id and answers its view; approve_plan_hosts() finds the plan by
 * that id, approves its hosts and answers the updated view. Approvals land in two places which the
 * tests check separately: the process-wide list behind is_host_allowed() and approvedHosts in
 * repos.json. Ids count up per Shared, so a literal "p1" holds only while the Shared is fresh.
 */
#include "app/plans/plan_store.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>

#include "core/manager/store.hpp"
#include "core/net/policy.hpp"
#include "tests/support/components.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_app {
namespace {

namespace fs = std::filesystem;
namespace plan = lvkw_core::plan;
using lvkw_core::util::json::Json;

// Builds one Download per URL, with stages s1, s2 and so on, and without a size. It never sets
// p.hosts itself, though the tests read it, so finalize() has to come after the last step is
// added. An empty list gives a plan that downloads nothing.
plan::Plan plan_with_hosts(const std::vector<std::string>& urls) {
  plan::Plan p("standard", "Install things");
  int stage = 0;
  for (const auto& url : urls) {
    p.steps.push_back(plan::Download{url, std::nullopt, fmt::format("s{}", ++stage), std::nullopt});
  }
  p.finalize();
  return p;
}

class PlanStoreTest : public testing::Test {
 protected:
  void SetUp() override {
    // The approved list belongs to the process and not to the fixture, so a host approved by an
    // earlier test would otherwise count as allowed here.
    lvkw_core::net::set_approved_hosts({});
    // A view reports an installation whose resource folder is missing as unreachable, which would
    // hide the host message these tests look for.
    fs::create_directories(install_.resource_dir);
  }
  void TearDown() override { lvkw_core::net::set_approved_hosts({}); }

  fs::path repos_file() const { return store_.dir() / "repos.json"; }

  std::vector<std::string> saved_hosts() const { return store_.repo_settings().approved_hosts; }

  // Shortcut for tests that need only the id. It uses the fixture's Shared, so the ids go on
  // counting within one test, and it runs on several threads at once in the parallel tests.
  std::string remembered(const std::vector<std::string>& urls) {
    return remember(shared_, plan_with_hosts(urls), install_, false)["id"].get<std::string>();
  }

  // Members are initialised in this order, and install_ takes its path from tmp_, so tmp_ has to
  // stay above it.
  lvkw_test::TempDir tmp_;
  lvkw_core::manager::Store store_ = *lvkw_core::manager::Store::open_default();
  lvkw_core::model::Install install_ = lvkw_test::install_at(tmp_ / "res");
  Shared shared_;
};

TEST_F(PlanStoreTest, RememberHandsOutIdsInOrderAndStoresThePlan) {
  const Json first = remember(shared_, plan_with_hosts({"https://a.example/x"}), install_, false);
  auto other_install = install_;
  // A second id shows that each plan keeps the installation it was remembered with.
  other_install.id = "p-other";
  const Json second = remember(shared_, plan_with_hosts({}), other_install, true);
  EXPECT_EQ(first["id"], "p1");
  EXPECT_EQ(first["blocked"], "Downloads from a.example are not approved yet. Approve the host to continue.");
  EXPECT_EQ(second["id"], "p2");

  // The guard lives until the end of the test, so the remember() calls, which need the same state,
  // are made before it.
  auto state = shared_.state.lock();
  EXPECT_EQ(state->plan_counter, 2u);
  ASSERT_EQ(state->plans.size(), 2u);
  EXPECT_EQ(state->plans.at("p1").plan.hosts, std::vector<std::string>{"a.example"});
  EXPECT_FALSE(state->plans.at("p1").new_install);
  EXPECT_EQ(state->plans.at("p2").install.id, "p-other");
  EXPECT_TRUE(state->plans.at("p2").new_install);
}

// Two threads of 20 calls must give 40 ids. A repeated id would shrink the set below 40, and a
// plan overwritten in the map would shrink the stored count.
TEST_F(PlanStoreTest, ParallelRemembersGetDistinctIdsAndAreAllStored) {
  constexpr int kPerThread = 20;
  std::vector<std::string> ids[2];
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      // Each thread appends only to its own vector, so the test needs no lock for the ids; the
      // shared state is the only thing contended.
      for (int i = 0; i < kPerThread; ++i) ids[t].push_back(remembered({}));
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> all(ids[0].begin(), ids[0].end());
  all.insert(ids[1].begin(), ids[1].end());
  EXPECT_EQ(all.size(), 2u * kPerThread);
  EXPECT_EQ(shared_.state.lock()->plans.size(), 2u * kPerThread);
}

// A fresh Shared holds no plans, so even the first id it would hand out is unknown and answers
// NotFound.
TEST_F(PlanStoreTest, ApproveAnUnknownPlan) {
  const auto answer = approve_plan_hosts(shared_, "p1");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), (ApiError{ApiCode::NotFound, "plan not found"}));
}

// An IP address, a .local name and a URL without a host cannot be approved. The call itself still
// succeeds: the refusal shows only in the view, which goes on listing the host, and repos.json is
// not even created.
TEST_F(PlanStoreTest, HostsThatCannotBeApprovedStayBlockingAndNothingIsSaved) {
  struct Case {
    std::string url;
    std::string host;
  };
  const std::vector<Case> cases = {
      {"https://192.168.0.1/a.zip", "192.168.0.1"},
      {"https://nas.local/a.zip", "nas.local"},
      {"file:///x", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const std::string id = remembered({c.url});
    const auto view = approve_plan_hosts(shared_, id);
    ASSERT_TRUE(view) << view.error().message;
    EXPECT_EQ(view->at("unapprovedHosts"), Json::array({c.host}));
    EXPECT_EQ(view->at("blocked"),
              fmt::format("Downloads from {} are not approved yet. Approve the host to continue.", c.host));
    EXPECT_FALSE(fs::exists(repos_file()));
  }
}

// The file starts with zeta, beta, zeta and the plan adds gamma, beta and alpha, so four names
// remain once duplicates go. Gamma.Example is saved in lower case. github.com is not saved, yet
// the view has nothing unapproved, so it needs no approval.
TEST_F(PlanStoreTest, ApprovingSavesSortedUniqueHostsAndTwiceAddsNothing) {
  tmp_.write(repos_file(), R"({"user": [{"name": "Mine", "url": "https://mine.example/index.xml"}],
    "overrides": {"repo-0123456789ab": false}, "approvedHosts": ["zeta.example", "beta.example", "zeta.example"]})");
  const std::string id = remembered({"https://Gamma.Example/a.zip", "https://beta.example/b.zip",
                                     "https://alpha.example/c.zip", "https://github.com/d.zip"});
  const auto view = approve_plan_hosts(shared_, id);
  ASSERT_TRUE(view) << view.error().message;
  EXPECT_EQ(view->at("id"), id);
  EXPECT_EQ(view->at("blocked"), nullptr);
  EXPECT_EQ(view->at("unapprovedHosts"), Json::array());

  const auto saved = store_.repo_settings();
  EXPECT_EQ(saved.approved_hosts,
            (std::vector<std::string>{"alpha.example", "beta.example", "gamma.example", "zeta.example"}));
  // Saving hosts rewrites the file that also holds the user's repositories and overrides, so those
  // must come through unchanged.
  ASSERT_EQ(saved.user.size(), 1u);
  EXPECT_EQ(saved.overrides.at("repo-0123456789ab"), false);
  // zeta.example stands only in the file, not in the plan. That it is allowed shows that an
  // approval also brings the saved hosts into the process-wide list.
  for (const char* host : {"alpha.example", "beta.example", "gamma.example", "zeta.example"}) {
    EXPECT_TRUE(lvkw_core::net::is_host_allowed(host)) << host;
  }

  // The whole text is compared, so a second approval may not reorder or reformat the file either.
  const std::string before = lvkw_test::read_file(repos_file());
  const auto again = approve_plan_hosts(shared_, id);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *view);
  EXPECT_EQ(lvkw_test::read_file(repos_file()), before);
}

// A save fails in two ways here: a folder sits where repos.json belongs, or the file is not valid
// JSON. The caller gets the store's error, but the host is allowed in this process all the same.
TEST_F(PlanStoreTest, AFailedSaveAnswersTheStoreErrorAndKeepsTheHostsForTheRun) {
  struct Case {
    std::string name;
    bool folder;
    std::string code;
    std::string message_start;
  };
  const std::vector<Case> cases = {
      {"folder", true, "other", "io "},
      {"not json", false, "other", "parse repos.json: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one path, so this clears whatever is there, be it a folder or a file.
    fs::remove_all(repos_file());
    lvkw_core::net::set_approved_hosts({});
    // A Shared per case restarts the ids, which lets both rounds use "p1" and "p2".
    Shared shared;
    if (c.folder) {
      fs::create_directories(repos_file());
    } else {
      tmp_.write(repos_file(), "{\"approvedHosts\": [\"kept.example\"], oops");
    }
    const std::string before = c.folder ? "" : lvkw_test::read_file(repos_file());

    remember(shared, plan_with_hosts({"https://one.example/a.zip"}), install_, false);
    const auto refused = approve_plan_hosts(shared, "p1");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code_text(), c.code);
    EXPECT_TRUE(refused.error().message.starts_with(c.message_start)) << refused.error().message;
    EXPECT_TRUE(lvkw_core::net::is_host_allowed("one.example"));
    // The broken file must stay as it was: writing a new one over it would lose kept.example. The
    // folder case has no text to compare.
    if (!c.folder) {
      EXPECT_EQ(lvkw_test::read_file(repos_file()), before);
    }

    // Once the file can be written again, a later approval saves its own
    // hosts and the unsaved ones stay allowed.
    fs::remove_all(repos_file());
    remember(shared, plan_with_hosts({"https://two.example/a.zip"}), install_, false);
    const auto approved = approve_plan_hosts(shared, "p2");
    ASSERT_TRUE(approved) << approved.error().message;
    // Only the hosts of the plan being approved are added to the file. one.example is allowed in
    // memory but is not written along with two.example.
    EXPECT_EQ(saved_hosts(), std::vector<std::string>{"two.example"});
    EXPECT_TRUE(lvkw_core::net::is_host_allowed("one.example"));
    EXPECT_TRUE(lvkw_core::net::is_host_allowed("two.example"));
    // The first plan is no longer blocked in this run.
    EXPECT_EQ(approve_plan_hosts(shared, "p1")->at("blocked"), nullptr);
  }
}

// Each approval adds to a list already in the file. If two threads read the same old list, the
// later write would drop the other's host, so 2 x 24 approvals must leave exactly 48 names.
TEST_F(PlanStoreTest, ConcurrentApprovalsLoseNoHost) {
  constexpr int kRounds = 24;
  std::vector<std::thread> threads;
  std::vector<std::string> failures[2];
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // The thread and round numbers make each host unique, such as t1-5.example, so no name can
        // vanish as a duplicate.
        const std::string id = remembered({fmt::format("https://t{}-{}.example/a.zip", t, i)});
        auto view = approve_plan_hosts(shared_, id);
        if (!view) failures[t].push_back(view.error().message);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(failures[0].empty() && failures[1].empty());
  const auto saved = saved_hosts();
  EXPECT_EQ(saved.size(), 2u * kRounds);
  for (int t = 0; t < 2; ++t) {
    for (int i = 0; i < kRounds; ++i) {
      const std::string host = fmt::format("t{}-{}.example", t, i);
      // binary_search needs a sorted list, so this relies on the hosts being saved in order.
      EXPECT_TRUE(std::ranges::binary_search(saved, host)) << host;
      EXPECT_TRUE(lvkw_core::net::is_host_allowed(host)) << host;
    }
  }
}

}  // namespace
}  // namespace lvkw_app
