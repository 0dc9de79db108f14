// Kills the plan harness at every call that changes files (or an evenly
// spaced choice of them; LVKW_SWEEP=all takes every one), undoes what the
// killed run journalled in a fresh process, and wants the installation back
// as it was. Also kills undo itself midway. Each sweep is cut into shards
// that ctest runs side by side.
#include <gtest/gtest.h>

#include <signal.h>

#include <set>

#include "tests/support/disk_picture.hpp"
#include "tests/support/sweep_fixture.hpp"
#include "tests/support/sweep_tally.hpp"
#include "tests/support/traced_run.hpp"

namespace lvkw_test {
namespace {

constexpr int kShards = 8;

std::vector<std::string> marked_calls() {
  std::vector<std::string> calls = kChangeCalls;
  calls.insert(calls.end(), {"access", "faccessat", "faccessat2"});
  return calls;
}

// Runs undo in a fresh process; empty when its answer is right.
std::string undo_answer(const SweepRun& s) {
  const int code = run_plain(s.undo_args());
  const std::string result = s.undo_result();
  if (code == 0 && result.starts_with("ok ") && result.find("\"skipped\":[]") != std::string::npos) return "";
  if (code == 1 && result == "nothing to undo") return "";
  return " undo " + std::to_string(code) + ": " + result;
}

// Undo's end state against the start; leftovers noted apart.
std::string compare_end(const SweepRun& s, const DiskPicture& start, const Position& p, SweepTallies& tallies) {
  DiskPicture after = s.picture();
  const std::string at = p.call.name + ":" + std::to_string(p.call.n) + " ";
  for (const auto& key : take_new_empty_folders(after, start)) tallies.new_empty_folders.push_back(at + key);
  for (const auto& t : after.temporaries) tallies.leftovers.push_back(at + t);
  EXPECT_EQ(after, start);
  return after == start ? "" : " not the start state";
}

class CrashRunsTest : public testing::TestWithParam<int> {};

TEST_P(CrashRunsTest, KilledRunsUndoToTheStart) {
  SweepRun base(LVKW_RUN_PLAN);
  const DiskPicture start = base.picture();
  const std::string trace_file = (base.tmp / "trace.txt").string();
  ASSERT_EQ(run_traced(marked_calls(), trace_file, base.run_args()).code, 0);
  const auto positions = classify(read_trace(read_file(trace_file)), base.steps());
  ASSERT_FALSE(positions.empty());

  SweepTallies tallies;
  for (std::size_t i : choose("crash run", positions, GetParam(), kShards)) {
    const Position& p = positions[i];
    SCOPED_TRACE(p.kind + " " + p.call.name + ":" + std::to_string(p.call.n));
    SweepRun s(LVKW_RUN_PLAN);
    std::string why;
    const int code = run_killed(p.call.name, p.call.n, s.run_args()).code;
    if (code != -SIGKILL) why = " not killed: " + std::to_string(code);

    // Every change on disk must already be listed by a journal.
    const DiskPicture killed = s.picture();
    const SweepJournals journals = s.journals();
    std::set<std::string> listed;
    for (const auto& j : journals.read) {
      for (const auto& a : j.applied) listed.merge(touched_keys(a.step));
    }
    for (const auto& key : differing_keys(start, killed)) {
      if (!listed.contains(key)) why += " changed but not journalled: " + key;
    }
    for (const auto& name : journals.unreadable) why += " journal does not read: " + name;

    why += undo_answer(s);
    why += compare_end(s, start, p, tallies);
    EXPECT_EQ(why, "");
    tallies.add(p, why.empty(), why);
  }
  tallies.print("crash run");
}

TEST_P(CrashRunsTest, KilledUndoIsFinishedByTheNextOne) {
  SweepRun base(LVKW_RUN_PLAN);
  const DiskPicture start = base.picture();
  ASSERT_EQ(run_plain(base.run_args()), 0);
  const std::string trace_file = (base.tmp / "trace.txt").string();
  ASSERT_EQ(run_traced(kChangeCalls, trace_file, base.undo_args()).code, 0);
  const auto positions = plain_positions(read_trace(read_file(trace_file)), "undo");
  ASSERT_FALSE(positions.empty());

  SweepTallies tallies;
  for (std::size_t i : choose("crash undo", positions, GetParam(), kShards)) {
    const Position& p = positions[i];
    SCOPED_TRACE(p.call.name + ":" + std::to_string(p.call.n));
    SweepRun s(LVKW_RUN_PLAN);
    ASSERT_EQ(run_plain(s.run_args()), 0);
    std::string why;
    const int code = run_killed(p.call.name, p.call.n, s.undo_args()).code;
    if (code != -SIGKILL) why = " not killed: " + std::to_string(code);
    why += undo_answer(s);
    why += compare_end(s, start, p, tallies);
    EXPECT_EQ(why, "");
    tallies.add(p, why.empty(), why);
  }
  tallies.print("crash undo");
}

INSTANTIATE_TEST_SUITE_P(Shard, CrashRunsTest, testing::Range(0, kShards));

}  // namespace
}  // namespace lvkw_test
