/*
 * Tests the state that commands share behind a lock and the run claim kept in it: the optional
 * name in running, set by a successful claim and emptied by the RunClaim guard. claim_run is
 * called without the lock, try_claim with state the caller has already locked. The other tests
 * cover the starting values, the repository generation, a lock holder that throws, and a cell that
 * keeps the first host it is given.
 */
#include "app/shared.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "app/host.hpp"

namespace lvkw_app {
namespace {

// The lock guard is a temporary that ends with this statement, so the caller gets a copy and can
// claim or release right afterwards.
std::optional<std::string> running(Shared& shared) { return shared.state.lock()->running; }

TEST(SharedTest, StartsEmpty) {
  Shared shared;
  auto state = shared.state.lock();
  EXPECT_FALSE(state->running.has_value());
  EXPECT_TRUE(state->plans.empty());
  EXPECT_EQ(state->catalog, nullptr);
  EXPECT_EQ(state->builds_started, 0u);
  EXPECT_EQ(state->last_forced_build, 0u);
  EXPECT_EQ(state->repo_generation, 0u);
  EXPECT_EQ(state->catalog_generation, 0u);
  EXPECT_EQ(state->plan_counter, 0u);
  EXPECT_FALSE(state->catalog_from_cache);
}

TEST(ClaimTest, RefusedWhileHeldWithTheCallersText) {
  Shared shared;
  auto first = claim_run(shared, "install-a");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(running(shared), "install-a");

  struct Case {
    ApiResult<RunClaim> attempt;
    std::string message;
  };
  // The claims are attempted while this array is built, with first still alive. Asking again under
  // the holder's own name, install-a, is refused as well.
  Case cases[] = {
      {claim_run(shared, "install-b"), "another plan or backup is already running"},
      {claim_run(shared, "install-a", kPlanBusyText), "another plan is already running"},
  };
  for (auto& c : cases) {
    ASSERT_FALSE(c.attempt.has_value()) << c.message;
    EXPECT_EQ(c.attempt.error(), (ApiError{ApiCode::Unsupported, c.message}));
  }
  // A refusal changes nothing.
  EXPECT_EQ(running(shared), "install-a");
}

TEST(ClaimTest, FreeAgainOnEveryWayOut) {
  Shared shared;
  {
    auto claim = claim_run(shared, "a");
    ASSERT_TRUE(claim.has_value());
  }
  EXPECT_FALSE(running(shared).has_value()) << "after the guard ended";

  try {
    auto claim = claim_run(shared, "b");
    ASSERT_TRUE(claim.has_value());
    throw std::runtime_error("backup failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(running(shared).has_value()) << "after the holder threw";

  // A claim that travelled to another thread is released there.
  std::thread([claim = std::move(*claim_run(shared, "c"))]() mutable { claim.release(); }).join();
  EXPECT_FALSE(running(shared).has_value()) << "after a release on another thread";
  EXPECT_TRUE(claim_run(shared, "d").has_value());
}

TEST(ClaimTest, AnExplicitReleaseLeavesTheNextHoldersClaimAlone) {
  Shared shared;
  auto first = claim_run(shared, "a");
  ASSERT_TRUE(first.has_value());
  first->release();
  EXPECT_FALSE(first->held());

  // The name b now fills running while first still exists as an empty guard. If a released guard
  // cleared running once more, b would lose its claim.
  auto second = claim_run(shared, "b");
  ASSERT_TRUE(second.has_value());
  first->release();                               // again: nothing
  { RunClaim moved_out = std::move(*first); }     // the empty guard ends: nothing
  EXPECT_EQ(running(shared), "b");

  // Moving the live guard moves the claim; the moved-from guard frees nothing.
  RunClaim kept = std::move(*second);
  second->release();
  EXPECT_EQ(running(shared), "b");
  kept.release();
  EXPECT_FALSE(running(shared).has_value());
}

TEST(ClaimTest, TestAndSetInsideTheCallersOwnSection) {
  Shared shared;
  auto held = claim_run(shared, "a");
  ASSERT_TRUE(held.has_value());
  {
    // As a plan run does: take the plan and test the claim under one lock,
    // putting the plan back when the claim is busy.
    auto state = shared.state.lock();
    state->plans.emplace("p1", PlannedRun{.plan = lvkw_core::plan::Plan("a", "Update"), .install = {}});
    // extract takes the whole map node out, so putting it back restores the same plan under the
    // same key without a copy.
    auto node = state->plans.extract("p1");
    EXPECT_FALSE(try_claim(shared, *state, "b").has_value());
    state->plans.insert(std::move(node));
  }
  EXPECT_EQ(shared.state.lock()->plans.count("p1"), 1u);
  EXPECT_EQ(running(shared), "a");
  held->release();

  // Declared outside the block so that the claim outlives the lock, which ends at the brace and
  // lets running() lock again.
  std::optional<RunClaim> claim;
  {
    auto state = shared.state.lock();
    claim = try_claim(shared, *state, "b");
  }
  ASSERT_TRUE(claim.has_value());
  EXPECT_EQ(running(shared), "b");
  claim.reset();
  EXPECT_FALSE(running(shared).has_value());
}

TEST(SharedTest, InvalidateReposRaisesTheGenerationEachTime) {
  Shared shared;
  invalidate_repos(shared);
  invalidate_repos(shared);
  EXPECT_EQ(shared.state.lock()->repo_generation, 2u);
}

TEST(SharedTest, AHolderThatThrewLeavesTheStateUsable) {
  Shared shared;
  // The exception unwinds through the lock guard on another thread. Nothing rolls the state back,
  // so the 7 written before the throw stays.
  std::thread([&] {
    try {
      auto state = shared.state.lock();
      state->plan_counter = 7;
      throw std::runtime_error("handler failed");
    } catch (const std::runtime_error&) {
    }
  }).join();
  // Later users lock normally and see the state as the holder left it.
  auto state = shared.state.lock();
  EXPECT_EQ(state->plan_counter, 7u);
}

// Does nothing in its calls; the cell test needs just two hosts with different addresses.
class SilentHost final : public Host {
 public:
  void emit(std::string_view, const json::Json&) override {}
  std::expected<void, std::string> open_url(std::string_view) override { return {}; }
  std::expected<void, std::string> open_detached(const std::filesystem::path&) override { return {}; }
  std::expected<void, std::string> reveal(const std::filesystem::path&) override { return {}; }
  bool post_folder_dialog(std::string, FolderDone) override { return false; }
  void exit(int) override {}
};

TEST(AppCellTest, TheFirstSetStays) {
  AppCell cell;
  EXPECT_EQ(cell.get(), nullptr);
  SilentHost first, second;
  EXPECT_TRUE(cell.set(first));
  EXPECT_FALSE(cell.set(second));
  // The cell hands back the address it was given, not a copy, so a host has to outlive the use of
  // its cell.
  EXPECT_EQ(cell.get(), &first);
}

}  // namespace
}  // namespace lvkw_app
