/*
 * Checks the JSON sent while a plan runs and when it ends. The table test passes a Progress and a
 * call number to progress_event and reads back log, percent and label; the other tests fix the
 * exact text of both events and the rounding of progress_percent. The functions are called
 * directly, so no app or host is needed.
 */
#include "app/commands/apply_events.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace lvkw_app {
namespace {

using lvkw_core::exec::Progress;
using lvkw_core::util::json::Json;

struct ProgressCase {
  std::string label;
  std::size_t index;
  std::size_t count;
  std::uint64_t call;
  bool logged;
  std::uint64_t percent;
};

TEST(ApplyEventsTest, ProgressEventsThinTheLogOfLongRunsOnly) {
  constexpr auto kHuge = std::numeric_limits<std::size_t>::max();
  // Up to a count of 60 the rows expect a log line on each call. At 61, labels starting with
  // "Install " or "Download " are logged on calls 25, 50 and 75 but not on 24 or 26, while other
  // labels are still logged each time.
  const std::vector<ProgressCase> cases{
      {"Done", 0, 0, 1, true, 100},
      {"Done", 3, 3, 4, true, 100},
      {"Install a", 0, 60, 1, true, 0},
      {"Download x", 59, 60, 7, true, 98},
      {"Download x", 1, 61, 24, false, 1},
      {"Download x", 1, 61, 25, true, 1},
      {"Install y", 30, 61, 26, false, 49},
      {"Install y", 30, 61, 50, true, 49},
      {"Install y", 60, 61, 75, true, 98},
      {"Downloading 3 of 9 files", 0, 61, 3, true, 0},
      {"Extract a.zip", 2, 61, 4, true, 3},
      {"Set reaper.ini", 2, 61, 4, true, 3},
      {"Download", 2, 61, 4, true, 3},  // no space: not a download line
      {"Installer", 2, 61, 4, true, 3},
      {"Set x", kHuge / 10, kHuge, 1, true, 100},  // index * 100 overflows
  };
  for (const ProgressCase& c : cases) {
    SCOPED_TRACE(c.label + " call " + std::to_string(c.call) + " of count " + std::to_string(c.count));
    const Json event = progress_event(Progress{c.label, c.index, c.count}, c.call, "p7");
    // A thinned event keeps its label and percent; just its log turns null.
    EXPECT_EQ(event.at("log"), c.logged ? Json(c.label) : Json(nullptr));
    EXPECT_EQ(event.at("percent"), c.percent);
    EXPECT_EQ(event.at("label"), c.label);
  }
}

TEST(ApplyEventsTest, EventsHaveTheirKeysInOrder) {
  EXPECT_EQ(progress_event(Progress{"Install a", 1, 4}, 2, "p1").dump(),
            R"({"bytesDone":null,"count":4,"index":1,"label":"Install a","log":"Install a","percent":25,"planId":"p1"})");
  EXPECT_EQ(apply_done_event(std::nullopt, std::nullopt, "p1").dump(),
            R"({"error":null,"journalId":null,"ok":true,"planId":"p1"})");
  EXPECT_EQ(apply_done_event(ApiError{ApiCode::Cancelled, "cancelled: cancelled"}, "j1", "p2").dump(),
            R"({"error":{"code":"cancelled","message":"cancelled: cancelled"},"journalId":"j1","ok":false,"planId":"p2"})");
}

TEST(ApplyEventsTest, PercentRoundsDown) {
  EXPECT_EQ(progress_percent(1, 3), 33u);
  EXPECT_EQ(progress_percent(2, 3), 66u);
  EXPECT_EQ(progress_percent(0, 0), 100u);
  // The smallest index whose product with 100 no longer fits 64 bits: max / 100 is
  // 184467440737095516, and one more, times 100, ends in 1700 where the limit ends in 1615.
  EXPECT_EQ(progress_percent(std::numeric_limits<std::uint64_t>::max() / 100 + 1, std::numeric_limits<std::uint64_t>::max()), 100u);
}

}  // namespace
}  // namespace lvkw_app
