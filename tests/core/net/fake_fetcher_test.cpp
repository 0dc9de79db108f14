// The FakeFetcher of tests/support keeps the Fetcher contract that later
// tests rely on.
#include "tests/support/fake_fetcher.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/net/policy.hpp"

namespace lvkw_test {
namespace {

using namespace std::chrono_literals;
using lvkw_core::Error;

TEST(FakeFetcherTest, AnswersAndLog) {
  FakeFetcher f;
  f.serve("https://github.com/a", "abc").fail("https://github.com/b", Error::network("https://github.com/b: down"));
  struct Case {
    std::string url;
    std::uint64_t limit;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"https://github.com/a", 3, "ok: abc"},
      {"https://github.com/a", 2, "network: https://github.com/a: the response body is larger than request limit: 2"},
      {"https://github.com/b", 100, "network: https://github.com/b: down"},
      {"https://github.com/c", 100, "network: https://github.com/c: HTTP 404"},
      {"https://GitHub.com/a", 100, "network: https://GitHub.com/a: HTTP 404"},  // exact text only
  };
  for (const auto& c : cases) {
    auto r = f.get(c.url, c.limit);
    EXPECT_EQ(r ? "ok: " + *r : r.error().message(), c.outcome) << c.url;
  }
  std::atomic<bool> cancel{false};
  EXPECT_EQ(f.get_watched("https://github.com/a", 10, cancel).value(), "abc");

  const auto calls = f.calls();
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[1].url, "https://github.com/a");
  EXPECT_EQ(calls[1].max_bytes, 2u);
  EXPECT_FALSE(calls[1].watched);
  EXPECT_TRUE(calls[5].watched);
  EXPECT_EQ(f.count("https://github.com/a"), 3u);
  EXPECT_EQ(f.max_in_flight(), 1);
}

TEST(FakeFetcherTest, GateHoldsCallsInFlight) {
  FakeFetcher f;
  auto gate = std::make_shared<Gate>();
  f.serve("https://github.com/a", "abc").hold_at(gate);
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] { answered += f.get("https://github.com/a", 10).has_value(); });
  }
  for (int i = 0; i < 5000 && f.in_flight() < 4; ++i) std::this_thread::sleep_for(2ms);  // up to 10 s under load
  EXPECT_EQ(f.in_flight(), 4);
  EXPECT_EQ(answered.load(), 0);
  gate->open();
  for (auto& t : threads) t.join();
  EXPECT_EQ(answered.load(), 4);
  EXPECT_EQ(f.in_flight(), 0);
  EXPECT_EQ(f.max_in_flight(), 4);
}

TEST(FakeFetcherTest, OpenGatesOpensEveryGateEverGiven) {
  FakeFetcher f;
  auto first = std::make_shared<Gate>();
  auto second = std::make_shared<Gate>();
  f.hold_at(first).hold_at(second).hold_at(nullptr);
  f.open_gates();
  EXPECT_TRUE(first->is_open());
  EXPECT_TRUE(second->is_open());
}

TEST(FakeFetcherTest, WatchedCallHeldAtTheGateCanBeCancelled) {
  FakeFetcher f;
  auto gate = std::make_shared<Gate>();
  f.serve("https://github.com/a", "abc").hold_at(gate);
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    std::this_thread::sleep_for(50ms);
    cancel = true;
  });
  auto r = f.get_watched("https://github.com/a", 10, cancel);
  canceller.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "cancelled: cancelled");
  gate->open();
}

TEST(FakeFetcherTest, DelayHoldsOnlyItsAddress) {
  FakeFetcher f;
  f.serve("https://github.com/slow", "s").serve("https://github.com/fast", "f").delay("https://github.com/slow", 40ms);
  const auto timed = [&](const char* url) {
    const auto start = std::chrono::steady_clock::now();
    auto r = f.get(url, 10);
    EXPECT_TRUE(r.has_value()) << url;
    return std::chrono::steady_clock::now() - start;
  };
  EXPECT_GE(timed("https://github.com/slow"), 40ms);
  EXPECT_LT(timed("https://github.com/fast"), 40ms);
  f.delay("https://github.com/slow", 0ms);
  EXPECT_LT(timed("https://github.com/slow"), 40ms);

  // A watched call waiting out its delay notices the cancel flag.
  f.delay("https://github.com/slow", std::chrono::hours(1));
  std::atomic<bool> cancel{true};
  auto r = f.get_watched("https://github.com/slow", 10, cancel);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "cancelled: cancelled");
}

TEST(FakeFetcherTest, PolicyCheckedWhenTheAnswerIsGiven) {
  struct Reset {
    ~Reset() { lvkw_core::net::set_approved_hosts({}); }
  } reset;
  lvkw_core::net::set_approved_hosts({});
  FakeFetcher f;
  f.serve("https://example.org/i.xml", "x").serve("http://github.com/a", "y").serve("https://github.com/a", "z");
  // Without the check the fake answers whatever it serves.
  EXPECT_EQ(f.get("https://example.org/i.xml", 10).value(), "x");

  f.check_policy(true);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://example.org/i.xml", "host not allowed: example.org"},
      {"http://github.com/a", "host not allowed: http://github.com/a (not https)"},
      {"https://github.com/a", "ok: z"},
  };
  for (const auto& [url, want] : cases) {
    auto r = f.get(url, 10);
    EXPECT_EQ(r ? "ok: " + *r : r.error().message(), want) << url;
  }

  // A call that started while the host was approved meets the list of the
  // moment it is answered.
  lvkw_core::net::set_approved_hosts({"example.org"});
  EXPECT_EQ(f.get("https://example.org/i.xml", 10).value(), "x");
  f.hold_at(std::make_shared<Gate>());
  lvkw_core::Result<std::string> late;
  std::thread caller([&] { late = f.get("https://example.org/i.xml", 10); });
  while (f.in_flight() == 0) std::this_thread::yield();
  lvkw_core::net::set_approved_hosts({});
  f.open_gates();
  caller.join();
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().message(), "host not allowed: example.org");
}

}  // namespace
}  // namespace lvkw_test
