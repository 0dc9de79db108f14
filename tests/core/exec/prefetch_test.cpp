/*
 * Drives prefetch_downloads with a fake fetcher and a temporary stage folder, and checks what is
 * fetched ahead of the run, what is reported and which files stay. A test serves bodies, builds
 * steps from them, calls run on the fixture, then reads the returned stage names, the recorded
 * reports and the fetcher's calls. Where downloads must be under way at a known moment, a gate
 * holds the fetches and a second thread acts, because run blocks its caller.
 */
#include "core/exec/prefetch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "core/exec/run.hpp"
#include "tests/support/fake_fetcher.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_core::exec {
namespace {

namespace fs = std::filesystem;
using lvkw_test::names_in;
using namespace std::chrono_literals;
using plan::Step;

std::string url_of(int i) { return fmt::format("https://files.example/f{}.zip", i); }
std::string body_of(int i) { return fmt::format("content {}", i); }

// `n` download steps f0.zip ... served by the fetcher, each with its checksum.
std::vector<Step> downloads(int n, lvkw_test::FakeFetcher& fetcher) {
  std::vector<Step> steps;
  for (int i = 0; i < n; ++i) {
    fetcher.serve(url_of(i), body_of(i));
    // The checksum comes from the same text the fetcher serves, so an item passes unless a test
    // serves another body for its address afterwards.
    steps.push_back(plan::Download{.url = url_of(i),
                                   .sha256 = net::sha256_hex(body_of(i)),
                                   .stage = fmt::format("f{}.zip", i),
                                   .size_hint = std::nullopt});
  }
  return steps;
}


// Runs `then` on a thread of its own once `n` fetches are held at the gate
// (or after a minute).
std::thread once_in_flight(const lvkw_test::FakeFetcher& fetcher, int n, std::function<void()> then) {
  // The fetcher is captured by reference, so it must outlive the thread, and the caller has to
  // join the thread before its object is destroyed.
  return std::thread([&fetcher, n, then = std::move(then)] {
    // 6000 waits of 10 ms make the minute; after that `then` runs anyway, so too few workers show
    // as a failed check and not as a hang.
    for (int i = 0; i < 6000 && fetcher.in_flight() < n; ++i) std::this_thread::sleep_for(10ms);
    then();
  });
}

struct PrefetchFixture {
  lvkw_test::TempDir tmp;
  fs::path stage = tmp / "stage/run";
  lvkw_test::FakeFetcher fetcher;
  std::vector<Progress> reports;
  ProgressFn progress = [this](const Progress& p) { reports.push_back(p); };
  std::atomic<bool> cancel{false};

  std::set<std::string> run(const std::vector<Step>& steps, const Spawner& spawn = spawn_worker) {
    // The total passed on is two more than the number of steps, so a report that gave the number
    // of downloads instead would be noticed.
    return prefetch_downloads(steps, stage, fetcher, progress, steps.size() + 2, &cancel, spawn);
  }
};

// Fewer than four distinct, plain stage names: nothing happens.
TEST(PrefetchTest, BelowTheThresholdNothingIsFetched) {
  struct Case {
    const char* name;
    std::vector<std::string> stages;
  };
  // Each row leaves three usable names: the second counts "a" once, the third drops "../c" because
  // it would leave the stage folder.
  const std::vector<Case> cases = {
      {"three downloads", {"a", "b", "c"}},
      {"four with a shared stage name", {"a", "b", "a", "c"}},
      {"four with an unsafe stage name", {"a", "b", "../c", "d"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PrefetchFixture f;
    std::vector<Step> steps;
    for (const auto& stage : c.stages) {
      f.fetcher.serve("https://files.example/" + stage, "x");
      steps.push_back(plan::Download{
          .url = "https://files.example/" + stage, .sha256 = std::nullopt, .stage = stage, .size_hint = std::nullopt});
    }
    EXPECT_TRUE(f.run(steps).empty());
    EXPECT_TRUE(f.fetcher.calls().empty());
    EXPECT_TRUE(f.reports.empty());
  }
}

// 25 items on 8 workers at once; reports after the 1st, 10th, 20th and 25th.
TEST(PrefetchTest, TwentyFiveDownloads) {
  PrefetchFixture f;
  auto steps = downloads(25, f.fetcher);
  // Also a second step for f3.zip from elsewhere: never fetched in advance.
  steps.push_back(plan::Download{
      .url = "https://elsewhere.example/f3.zip", .sha256 = std::nullopt, .stage = "f3.zip", .size_hint = std::nullopt});
  auto gate = std::make_shared<lvkw_test::Gate>();
  // The gate has to be in place before run starts, or early fetches could finish and eight might
  // never be in flight together.
  f.fetcher.hold_at(gate);
  std::thread opener = once_in_flight(f.fetcher, 8, [&] { gate->open(); });
  const auto done = f.run(steps);
  opener.join();

  EXPECT_EQ(f.fetcher.max_in_flight(), 8);
  EXPECT_EQ(done.size(), 25u);
  EXPECT_EQ(f.fetcher.calls().size(), 25u);
  EXPECT_EQ(f.fetcher.count("https://elsewhere.example/f3.zip"), 0u);
  // 25 downloads and the extra step make 26 steps, and the fixture adds 2, hence 28; the labels
  // count the 25 fetched items.
  const std::vector<Progress> expected = {{"Downloading 1 of 25 files", 0, 28},
                                          {"Downloading 10 of 25 files", 0, 28},
                                          {"Downloading 20 of 25 files", 0, 28},
                                          {"Downloading 25 of 25 files", 0, 28}};
  EXPECT_EQ(f.reports, expected);
  for (int i = 0; i < 25; ++i) EXPECT_EQ(lvkw_test::read_file(f.stage / fmt::format("f{}.zip", i)), body_of(i));
  EXPECT_EQ(names_in(f.stage).size(), 25u);  // no ".part" file left
}

// A failed item counts as finished, leaves no file and is not in the set.
TEST(PrefetchTest, FailedItemsLeaveNothing) {
  PrefetchFixture f;
  auto steps = downloads(5, f.fetcher);
  // Served after the step took the checksum of the first body, so the fetch itself works and the
  // checksum comparison fails.
  f.fetcher.serve(url_of(1), "tampered");
  f.fetcher.fail(url_of(3), Error::network("reset"));
  const auto done = f.run(steps);
  EXPECT_EQ(done, (std::set<std::string>{"f0.zip", "f2.zip", "f4.zip"}));
  EXPECT_EQ(names_in(f.stage), (std::vector<std::string>{"f0.zip", "f2.zip", "f4.zip"}));
  // With five items the tenth is never reached, so the reports come after the first and the last.
  ASSERT_EQ(f.reports.size(), 2u);
  EXPECT_EQ(f.reports.back().label, "Downloading 5 of 5 files");
}

TEST(PrefetchTest, Cancel) {
  {
    SCOPED_TRACE("set before the start");
    PrefetchFixture f;
    auto steps = downloads(6, f.fetcher);
    f.cancel = true;
    const auto done = f.run(steps);
    EXPECT_TRUE(done.empty());
    EXPECT_TRUE(f.fetcher.calls().empty());
    EXPECT_TRUE(f.reports.empty());
  }
  {
    SCOPED_TRACE("set while eight downloads run: the other items never start");
    PrefetchFixture f;
    auto steps = downloads(20, f.fetcher);
    auto gate = std::make_shared<lvkw_test::Gate>();
    f.fetcher.hold_at(gate);
    // Sets the flag but leaves the gate shut, so run can return in time only if the cancel also
    // ends the eight fetches held there.
    std::thread canceller = once_in_flight(f.fetcher, 8, [&f] { f.cancel = true; });
    const auto done = f.run(steps);
    canceller.join();
    gate->open();
    EXPECT_TRUE(done.empty());
    EXPECT_EQ(f.fetcher.calls().size(), 8u);
    EXPECT_TRUE(names_in(f.stage).empty());
  }
}

// Workers that cannot be started are left out; the rest do every item.
TEST(PrefetchTest, WorkersThatCannotStart) {
  {
    SCOPED_TRACE("none starts");
    PrefetchFixture f;
    auto steps = downloads(6, f.fetcher);
    // Throws what the std::thread constructor throws when the system cannot start a thread.
    const auto done = f.run(steps, [](std::function<void()>) -> std::thread {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    EXPECT_TRUE(done.empty());
    EXPECT_TRUE(f.fetcher.calls().empty());
    EXPECT_TRUE(f.reports.empty());
  }
  {
    SCOPED_TRACE("two start");
    PrefetchFixture f;
    auto steps = downloads(12, f.fetcher);
    int started = 0;
    const auto done = f.run(steps, [&](std::function<void()> body) -> std::thread {
      // A thread object that runs nothing is the second way for a spawner to say that no worker
      // started.
      if (started == 2) return std::thread();
      ++started;
      return std::thread(std::move(body));
    });
    EXPECT_EQ(done.size(), 12u);
    EXPECT_EQ(f.fetcher.calls().size(), 12u);
  }
}

}  // namespace
}  // namespace lvkw_core::exec
