#include "app/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/gate.hpp"

namespace lvkw_app {
namespace {

using namespace std::chrono_literals;
using lvkw_test::Gate;

// Far longer than any wait here should take; reaching it is a failure.
constexpr auto kPatience = 10s;

// Counts events and lets a test wait for a number of them.
class Tally {
 public:
  void add() {
    {
      std::lock_guard lock(mu_);
      ++count_;
    }
    changed_.notify_all();
  }
  bool wait_for(int count) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kPatience, [&] { return count_ >= count; });
  }
  int count() {
    std::lock_guard lock(mu_);
    return count_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int count_ = 0;
};

// Opens a gate when destroyed: tells a test that a job was dropped unrun.
struct OpensOnDrop {
  Gate* gate;
  ~OpensOnDrop() { gate->open(); }
};

TEST(RunBlockingTest, GivesTheValueOrTheFailureText) {
  Runtime runtime;
  EXPECT_EQ(runtime.run_blocking([] { return 42; }), 42);

  bool ran = false;
  EXPECT_TRUE(runtime.run_blocking([&] { ran = true; }).has_value());
  EXPECT_TRUE(ran);

  // Move-only work and values travel through.
  auto owned = std::make_unique<std::string>("moved");
  auto moved = runtime.run_blocking([p = std::move(owned)]() mutable { return std::move(p); });
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(**moved, "moved");

  struct Case {
    std::function<int()> work;
    std::string message;
  };
  const Case cases[] = {
      {[]() -> int { throw std::runtime_error("disk on fire"); }, "background task failed: disk on fire"},
      {[]() -> int { throw 7; }, "background task failed: unknown exception"},
  };
  for (const auto& c : cases) {
    const auto failed = runtime.run_blocking(c.work);
    ASSERT_FALSE(failed.has_value()) << c.message;
    EXPECT_EQ(failed.error().message(), c.message);
  }
  // The pool that saw the exceptions still works.
  EXPECT_EQ(runtime.run_blocking([] { return 1; }), 1);
}

TEST(SpawnTest, ATaskThatThrowsLeavesThePoolWorking) {
  Gate done;  // declared first: it outlives the threads that use it
  Runtime runtime(ElasticPool::Limits{.max_threads = 1});
  ASSERT_TRUE(runtime.spawn([] { throw std::runtime_error("lost"); }));
  ASSERT_TRUE(runtime.spawn([&] { done.open(); }));
  EXPECT_TRUE(done.wait_for(kPatience));
}

TEST(ElasticPoolTest, JobsBeyondTheThreadLimitWaitInOrder) {
  Gate release;
  Tally started, finished;
  std::mutex order_mu;
  std::vector<int> order;
  ElasticPool pool(ElasticPool::Limits{.max_threads = 1});
  ASSERT_TRUE(pool.submit([&] {
    started.add();
    release.wait();
  }));
  ASSERT_TRUE(started.wait_for(1));

  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(pool.submit([&, i] {
      {
        std::lock_guard lock(order_mu);
        order.push_back(i);
      }
      finished.add();
    }));
  }
  EXPECT_EQ(pool.thread_count(), 1u);
  EXPECT_EQ(finished.count(), 0);  // the one thread is still held

  release.open();
  ASSERT_TRUE(finished.wait_for(6));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(ElasticPoolTest, GrowsToSixtyFourThreadsByDefaultAndNoFurther) {
  Gate release;
  Tally started, late;
  ElasticPool pool;
  for (int i = 0; i < 64; ++i) {
    ASSERT_TRUE(pool.submit([&] {
      started.add();
      release.wait();
    }));
  }
  // Every one of the 64 runs at once: none waits for another.
  ASSERT_TRUE(started.wait_for(64));
  ASSERT_TRUE(pool.submit([&] { late.add(); }));
  EXPECT_EQ(pool.thread_count(), 64u);
  EXPECT_EQ(late.count(), 0);

  release.open();
  EXPECT_TRUE(late.wait_for(1));
}

TEST(ElasticPoolTest, AParkedJobLeavesItsPlaceToQueuedJobs) {
  Gate parked_in, release;
  Tally ran;
  std::atomic<bool> was_active = false;
  // Idle threads would outlive the test: only the shrinking ends one.
  ElasticPool pool(ElasticPool::Limits{.max_threads = 1, .idle_timeout = std::chrono::hours(1)});
  ASSERT_TRUE(pool.submit([&] {
    {
      const auto parked = pool.park();
      was_active = parked.active();
      parked_in.open();
      release.wait();
    }
    ran.add();
  }));
  ASSERT_TRUE(parked_in.wait_for(kPatience));
  EXPECT_TRUE(was_active);

  // The one place is free while the first job waits: these run meanwhile.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.submit([&] { ran.add(); }));
  ASSERT_TRUE(ran.wait_for(3));
  EXPECT_EQ(pool.thread_count(), 2u);

  // Back at work, the pool shrinks to its limit again.
  release.open();
  ASSERT_TRUE(ran.wait_for(4));
  EXPECT_TRUE(pool.wait_for_thread_count(1, kPatience));

  // Off the pool a park changes nothing.
  EXPECT_FALSE(pool.park().active());
}

TEST(ElasticPoolTest, IdleThreadsEndAfterTheIdleTime) {
  Tally ran;
  ElasticPool pool(ElasticPool::Limits{.max_threads = 4, .idle_timeout = 10ms});
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.submit([&] { ran.add(); }));
  ASSERT_TRUE(ran.wait_for(3));
  EXPECT_TRUE(pool.wait_for_thread_count(0, kPatience));
  // A pool whose threads all ended starts new ones for new work.
  ASSERT_TRUE(pool.submit([&] { ran.add(); }));
  EXPECT_TRUE(ran.wait_for(4));
}

TEST(ElasticPoolTest, DestroyingDropsWaitingJobsAndJoinsRunningOnes) {
  Gate release, dropped;
  Tally started;
  std::atomic<bool> first_finished = false, second_ran = false, late_accepted = true;
  auto pool = std::make_unique<ElasticPool>(ElasticPool::Limits{.max_threads = 1});
  ElasticPool* raw = pool.get();
  ASSERT_TRUE(pool->submit([&] {
    started.add();
    release.wait();
    // Destruction has begun: new work from a running job is refused.
    late_accepted = raw->submit([] {});
    first_finished = true;
  }));
  ASSERT_TRUE(started.wait_for(1));
  ASSERT_TRUE(pool->submit([&, guard = std::make_shared<OpensOnDrop>(&dropped)] { second_ran = true; }));

  std::thread destroyer([&] { pool.reset(); });
  // The waiting job is dropped as soon as destruction starts, before the
  // running one ends.
  EXPECT_TRUE(dropped.wait_for(kPatience));
  release.open();
  destroyer.join();
  EXPECT_TRUE(first_finished);
  EXPECT_FALSE(second_ran);
  EXPECT_FALSE(late_accepted);
}

TEST(RuntimeTest, BlockingWorkOutlastingTheTasksCannotSpawnMore) {
  Gate release, dropped;
  Tally started;
  std::atomic<bool> spawn_accepted = true;
  auto runtime = std::make_unique<Runtime>(ElasticPool::Limits{.max_threads = 1});
  Runtime* raw = runtime.get();
  ASSERT_TRUE(runtime->blocking().submit([&] {
    started.add();
    release.wait();
    spawn_accepted = raw->spawn([] {});
  }));
  ASSERT_TRUE(started.wait_for(1));
  ASSERT_TRUE(runtime->blocking().submit([guard = std::make_shared<OpensOnDrop>(&dropped)] {}));

  std::thread destroyer([&] { runtime.reset(); });
  // The blocking pool drops its waiting job only after the task pool has
  // stopped.
  ASSERT_TRUE(dropped.wait_for(kPatience));
  release.open();
  destroyer.join();
  EXPECT_FALSE(spawn_accepted);
}

TEST(ElasticPoolTest, DestructionNeverWaitsOutTheIdleTime) {
  // Many runtimes with idle threads on the production idle time, as many
  // tests destroy them: each destruction ends in a fraction of that time.
  const auto idle = ElasticPool::Limits{}.idle_timeout;
  for (int i = 0; i < 30; ++i) {
    Gate spawned;
    auto runtime = std::make_unique<Runtime>();
    ASSERT_TRUE(runtime->spawn([&] { spawned.open(); }));
    ASSERT_EQ(runtime->run_blocking([] { return 1; }), 1);
    ASSERT_TRUE(spawned.wait_for(kPatience));
    const auto start = std::chrono::steady_clock::now();
    runtime.reset();
    ASSERT_LT(std::chrono::steady_clock::now() - start, idle / 2) << "destruction " << i;
  }
}

TEST(RuntimeTest, TasksWaitingForTheLockAllFinishAfterItsRelease) {
  FifoLock gate;
  Tally finished;
  Runtime runtime;
  auto held = gate.acquire();
  // More than the task pool's threads: the rest wait in its queue.
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(runtime.spawn([&] {
      auto guard = gate.acquire();
      finished.add();
    }));
  }
  ASSERT_TRUE(gate.wait_for_waiters(64, kPatience));
  // Blocking work still runs meanwhile.
  EXPECT_EQ(runtime.run_blocking([] { return 5; }), 5);
  EXPECT_EQ(finished.count(), 0);

  held.release();
  EXPECT_TRUE(finished.wait_for(100));
}

TEST(FifoLockTest, HandsThePermitOutInTheOrderAsked) {
  FifoLock lock;
  auto held = lock.acquire();
  std::mutex order_mu;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 5; ++i) {
    waiters.emplace_back([&, i] {
      auto guard = lock.acquire();
      std::lock_guard record(order_mu);
      order.push_back(i);
    });
    // The next asks only once this one is in line.
    ASSERT_TRUE(lock.wait_for_waiters(static_cast<std::size_t>(i) + 1, kPatience));
  }
  EXPECT_FALSE(lock.try_acquire().has_value());
  held.release();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(lock.try_acquire().has_value());
}

TEST(FifoLockTest, EveryWayOutGivesThePermitBackOnce) {
  FifoLock lock;
  // A holder that throws.
  try {
    auto guard = lock.acquire();
    throw std::runtime_error("build failed");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(lock.try_acquire().has_value());

  // An explicit release followed by the destructor, and a moved guard:
  // each permit goes back exactly once, so the lock stays usable.
  {
    auto guard = lock.acquire();
    guard.release();
    EXPECT_FALSE(guard.held());
    auto other = lock.acquire();
    FifoLock::Guard moved = std::move(other);
    EXPECT_FALSE(other.held());
    EXPECT_TRUE(moved.held());
    EXPECT_FALSE(lock.try_acquire().has_value());
  }
  auto again = lock.try_acquire();
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(lock.try_acquire().has_value());
}

}  // namespace
}  // namespace lvkw_app
