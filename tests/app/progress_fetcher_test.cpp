/*
 * Checks a fetcher that wraps another one and reports its work as lines of text. Each get() sends
 * a "Fetching" line, passes the call on, and on failure sends a "Failed" line and counts it; the
 * third failure also brings a proxy hint. Once 60 seconds have passed since the fetcher was made,
 * calls are refused without reaching the inner fetcher. The tests inject the clock and the line
 * sink, so time moves only when they say so, except in the last test.
 */
#include "app/progress_fetcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "tests/support/fake_fetcher.hpp"

namespace lvkw_app {
namespace {

using lvkw_core::Error;
using namespace std::chrono_literals;

// Compared as a whole line, so this has to match the sent text exactly, arrow included.
constexpr std::string_view kHint = "Several downloads failed. Behind a company proxy? Set it under Settings \u2192 Network.";

// A fetcher over a FakeFetcher, with a clock the test moves and the lines it sent.
struct Rig {
  std::shared_ptr<lvkw_test::FakeFetcher> inner = std::make_shared<lvkw_test::FakeFetcher>();
  // Stands above fetcher because the start budget counts from the fetcher's construction, when
  // this value must already be set.
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  std::mutex mutex;
  std::vector<std::string> lines;
  // Both lambdas hold this, so they work only while the Rig stays where it was built. The mutex is
  // needed because the parallel test makes the sink run on several threads.
  ProgressFetcher fetcher{inner, [this] { return now; }, [this](std::string_view line) {
                            std::lock_guard lock(mutex);
                            lines.emplace_back(line);
                          }};
};

TEST(ShownAddressTest, LeadingSchemesGoThePathStays) {
  const struct {
    std::string_view url;
    std::string_view shown;
  } cases[] = {
      {"https://https://http://a/b", "a/b"},
      {"https://github.com/o/r/raw/main/index.xml", "github.com/o/r/raw/main/index.xml"},
      {"http://http://x.example/p?q=https://y", "x.example/p?q=https://y"},
      {"http://https://x.example/", "https://x.example/"},  // https first, then http
      {"HTTPS://x.example/", "HTTPS://x.example/"},
      {"ftp://x.example/", "ftp://x.example/"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(shown_address(c.url), c.shown) << c.url;
}

TEST(ProgressFetcherTest, OneLineBeforeEachDownloadAndOneAfterEachFailure) {
  Rig rig;
  rig.inner->serve("https://ok.example/i.xml", "body").fail("https://bad.example/i.xml", Error::network("refused"));

  EXPECT_EQ(rig.fetcher.get("https://ok.example/i.xml", 100), "body");
  const auto failed = rig.fetcher.get("https://bad.example/i.xml", 100);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "network: refused");  // the inner error, unchanged
  EXPECT_EQ(rig.lines, (std::vector<std::string>{"Fetching ok.example/i.xml \u2026", "Fetching bad.example/i.xml \u2026",
                                                 "Failed: bad.example/i.xml (network: refused)"}));
  EXPECT_EQ(rig.fetcher.failures(), 1u);
  // The limit reaches the inner fetcher.
  EXPECT_EQ(rig.inner->calls().at(0).max_bytes, 100u);
}

TEST(ProgressFetcherTest, TheProxyHintComesOnceAtTheThirdFailure) {
  Rig rig;
  // Nothing is served for these addresses, so the fake answers each with HTTP 404.
  for (int i = 0; i < 4; ++i) (void)rig.fetcher.get("https://x.example/" + std::to_string(i), 10);
  ASSERT_EQ(rig.fetcher.failures(), 4u);
  EXPECT_EQ(std::count(rig.lines.begin(), rig.lines.end(), std::string(kHint)), 1);
  // Right after the third "Failed" line; the fourth failure sends only its own lines.
  std::vector<std::string> expected;
  // Four failures give two lines each, and the hint follows the one with index 2, making nine
  // lines in order.
  for (int i = 0; i < 4; ++i) {
    const std::string shown = "x.example/" + std::to_string(i);
    expected.push_back("Fetching " + shown + " \u2026");
    expected.push_back("Failed: " + shown + " (network: https://" + shown + ": HTTP 404)");
    if (i == 2) expected.emplace_back(kHint);
  }
  EXPECT_EQ(rig.lines, expected);
}

// Eight threads with three calls each make 24 failures. That gives 24 "Fetching" lines, 24
// "Failed" lines and one hint, 49 in total. The order is left unchecked because the threads
// interleave.
TEST(ProgressFetcherTest, ParallelFailuresStillGiveOneHint) {
  Rig rig;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&rig, t] {
      for (int i = 0; i < 3; ++i) (void)rig.fetcher.get(fmt::format("https://x.example/{}/{}", t, i), 10);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(rig.fetcher.failures(), 24u);
  EXPECT_EQ(std::count(rig.lines.begin(), rig.lines.end(), std::string(kHint)), 1);
  EXPECT_EQ(rig.lines.size(), 49u);
}

TEST(ProgressFetcherTest, PastTheStartBudgetNothingIsFetchedSentOrCounted) {
  Rig rig;
  rig.inner->serve("https://x.example/a", "a");
  rig.now += 60s;  // at the deadline: still within the budget
  EXPECT_EQ(rig.fetcher.get("https://x.example/a", 10), "a");

  // One nanosecond past the limit is enough, which pins the deadline as inclusive.
  rig.now += 1ns;
  rig.lines.clear();
  const auto skipped = rig.fetcher.get("https://https://http://x.example/a", 10);
  ASSERT_FALSE(skipped.has_value());
  EXPECT_EQ(skipped.error().kind(), Error::Kind::Network);
  // The refusal is a network error with the shortened address, so the doubled schemes are gone
  // here too.
  EXPECT_EQ(skipped.error().message(), "network: x.example/a: skipped, the 60 s start budget is used up");
  EXPECT_TRUE(rig.lines.empty());
  EXPECT_EQ(rig.fetcher.failures(), 0u);
  // The one recorded call is the fetch made at the deadline; the skipped one never got this far.
  EXPECT_EQ(rig.inner->calls().size(), 1u);
}

TEST(ProgressFetcherTest, WatchedCallsAreOrdinaryCalls) {
  Rig rig;
  rig.inner->serve("https://x.example/a", "a");
  // Already set, yet the fetch succeeds: get_watched() ignores the flag and reaches the inner
  // fetcher as a plain get().
  const std::atomic<bool> cancel{true};
  EXPECT_EQ(rig.fetcher.get_watched("https://x.example/a", 10, cancel), "a");
  ASSERT_EQ(rig.inner->calls().size(), 1u);
  EXPECT_FALSE(rig.inner->calls()[0].watched);
  EXPECT_EQ(rig.lines, (std::vector<std::string>{"Fetching x.example/a \u2026"}));
}

// An exception from the sink must not reach the caller or stop the download. The real clock will
// do here, as the budget has only just begun.
TEST(ProgressFetcherTest, ASinkThatThrowsCostsNothing) {
  auto inner = std::make_shared<lvkw_test::FakeFetcher>();
  inner->serve("https://x.example/a", "a");
  ProgressFetcher fetcher(inner, [] { return std::chrono::steady_clock::now(); },
                          [](std::string_view) { throw std::runtime_error("window gone"); });
  EXPECT_EQ(fetcher.get("https://x.example/a", 10), "a");
}

}  // namespace
}  // namespace lvkw_app
