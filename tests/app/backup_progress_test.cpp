/*
 * Checks how backup_progress turns progress records into "backup_progress" events on a host. Each
 * reporter takes an installation id, a phase and a clock function; the tests pass their own clock,
 * so elapsed time is set and not waited for. The first record and a complete one are always sent,
 * and others only when 80 ms have passed since the last event.
 */
#include "app/backup_progress.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/recording_host.hpp"

namespace lvkw_app {
namespace {

using BackupProgress = lvkw_core::backup::Progress;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using Clock = std::chrono::steady_clock;

TEST(BackupProgressTest, TheEventCarriesTheRecordInItsKeyOrder) {
  lvkw_test::RecordingHost host;
  auto report = backup_progress(host, "p-1", "restore", [] { return Clock::now(); });
  report(BackupProgress{.done = 1, .total = 3, .bytes_done = 10, .bytes_total = 30});
  const auto events = host.events("backup_progress");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].dump(),
            R"({"bytesDone":10,"bytesTotal":30,"done":1,"installId":"p-1","phase":"restore","total":3})");
}

// Records at given offsets from the reporter's making, over an injected
// clock; which of them became events.
TEST(BackupProgressTest, RecordsAreThinnedToOneEventPer80MsExceptFirstAndComplete) {
  // at is an offset from the start of the case, and it may go down from one record to the next.
  struct Record {
    nanoseconds at;
    std::uint64_t done;
    std::uint64_t total;
  };
  struct Case {
    std::string name;
    std::vector<Record> records;
    std::vector<std::uint64_t> sent;  // `done` of each event, in order
  };
  const auto ms = [](long long n) { return nanoseconds(milliseconds(n)); };
  std::vector<Record> every_10ms;
  // Twenty records at 0 to 190 ms with done 1 to 20. Those at 0, 80 and 160 ms are sent, which are
  // done 1, 9 and 17; the next would be due at 240 ms.
  for (std::uint64_t i = 0; i < 20; ++i) every_10ms.push_back({ms(10 * static_cast<long long>(i)), i + 1, 100});
  const std::vector<Case> cases = {
      {"every 10 ms: the first, then one per 80 ms", every_10ms, {1, 9, 17}},
      {"a record at its total is always sent", {{ms(0), 1, 2}, {ms(5), 2, 2}}, {1, 2}},
      {"a last record below its total is dropped at 30 ms", {{ms(0), 1, 3}, {ms(30), 2, 3}}, {1}},
      {"a last record below its total is sent at 80 ms", {{ms(0), 1, 3}, {ms(80), 2, 3}}, {1, 2}},
      {"one nanosecond short of 80 ms is dropped",
       {{ms(0), 1, 3}, {ms(80) - nanoseconds(1), 2, 3}},
       {1}},
      {"the interval counts from the last event, not the last record",
       {{ms(0), 1, 9}, {ms(50), 2, 9}, {ms(100), 3, 9}, {ms(150), 4, 9}, {ms(180), 5, 9}},
       {1, 3, 5}},
      {"a clock that reads earlier counts as no time passed",
       {{ms(100), 1, 9}, {ms(20), 2, 9}, {ms(40), 3, 3}},
       {1, 3}},
  };
  for (const Case& c : cases) {
    lvkw_test::RecordingHost host;
    const Clock::time_point start = Clock::now();
    // The reporter holds a reference to this variable, so setting it before each report moves its
    // clock.
    Clock::time_point now = start;
    auto report = backup_progress(host, "p-1", "backup", [&now] { return now; });
    for (const Record& r : c.records) {
      now = start + r.at;
      report(BackupProgress{.done = r.done, .total = r.total});
    }
    // Within a case each record has its own done value, so these numbers tell which records were
    // sent.
    std::vector<std::uint64_t> sent;
    for (const auto& event : host.events("backup_progress")) sent.push_back(event.at("done").get<std::uint64_t>());
    EXPECT_EQ(sent, c.sent) << c.name;
  }
}

TEST(BackupProgressTest, EachReporterStartsItsOwnThrottle) {
  lvkw_test::RecordingHost host;
  const Clock::time_point now = Clock::now();
  auto first = backup_progress(host, "p-1", "backup", [&] { return now; });
  first(BackupProgress{.done = 1, .total = 5});
  // Same host and same instant as the first reporter: with a shared throttle this record, 1 of 5
  // after 0 ms, would be dropped.
  auto second = backup_progress(host, "p-1", "restore", [&] { return now; });
  second(BackupProgress{.done = 1, .total = 5});
  EXPECT_EQ(host.events("backup_progress").size(), 2u);
}

}  // namespace
}  // namespace lvkw_app
