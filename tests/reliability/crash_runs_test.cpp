// Kills the plan harness at calls that change files (a sample of them, see
// sweep_sample.hpp; LVKW_SWEEP=all takes every one), undoes what the
// killed run journalled in a fresh process, and wants the installation back
// as it was. Also kills undo itself midway. Each sweep is cut into shards
// that ctest runs side by side.
//
// A kill inside the REAPER installer's install is the one place undo may
// leave a step alone: there it wants the rest of the installation back and
// the previous program folder whole, in place or beside the new one.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>

#include "core/reaper_install/folders.hpp"
#include "tests/support/disk_picture.hpp"
#include "tests/support/sweep_fixture.hpp"
#include "tests/support/sweep_tally.hpp"
#include "tests/support/traced_run.hpp"

namespace lvkw_test {
namespace {

namespace fs = std::filesystem;

constexpr int kShards = 3;

std::vector<std::string> marked_calls() {
  std::vector<std::string> calls = kChangeCalls;
  calls.insert(calls.end(), {"access", "faccessat", "faccessat2"});
  return calls;
}

// Undo's end state against the start; leftovers noted apart.
std::string compare_end(const SweepRun& s, const DiskPicture& start, const Position& p, SweepTallies& tallies) {
  DiskPicture after = s.picture();
  const std::string at = p.call.name + ":" + std::to_string(p.call.n) + " ";
  for (const auto& t : after.temporaries) tallies.leftovers.push_back(at + t);
  const fs::path beside = lvkw_core::reaper_install::sibling_suffixed(s.prog);
  if (fs::exists(fs::symlink_status(beside))) tallies.leftovers.push_back(at + beside.filename().string());
  if (p.in_install) return s.previous_program_kept(start);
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
  SCOPED_TRACE(sweep_seed_note());
  for (std::size_t i : choose("crash run", positions, GetParam(), kShards)) {
    const Position& p = positions[i];
    SCOPED_TRACE(p.kind + " " + p.call.name + ":" + std::to_string(p.call.n));
    SweepRun s(LVKW_RUN_PLAN);
    std::string why;
    const int code = run_killed(p.call.name, p.call.n, s.run_args()).code;
    if (code != -SIGKILL) why = " not killed: " + std::to_string(code);

    // Every change on disk must already be listed by a journal.
    const SweepJournals journals = s.journals();
    for (const auto& key : not_journalled(journals, start, s.picture())) why += " changed but not journalled: " + key;
    for (const auto& name : journals.unreadable) why += " journal does not read: " + name;

    why += s.undo(p.in_install);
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
  SCOPED_TRACE(sweep_seed_note());
  for (std::size_t i : choose("crash undo", positions, GetParam(), kShards)) {
    const Position& p = positions[i];
    SCOPED_TRACE(p.call.name + ":" + std::to_string(p.call.n));
    SweepRun s(LVKW_RUN_PLAN);
    ASSERT_EQ(run_plain(s.run_args()), 0);
    std::string why;
    const int code = run_killed(p.call.name, p.call.n, s.undo_args()).code;
    if (code != -SIGKILL) why = " not killed: " + std::to_string(code);
    why += s.undo();
    why += compare_end(s, start, p, tallies);
    EXPECT_EQ(why, "");
    tallies.add(p, why.empty(), why);
  }
  tallies.print("crash undo");
}

INSTANTIATE_TEST_SUITE_P(Shard, CrashRunsTest, testing::Range(0, kShards));

}  // namespace
}  // namespace lvkw_test
