// Runs the plan harness with the disk full from each file-changing call on
// (every write, flush, rename and mkdir from there fails with ENOSPC; a
// sample of positions unless LVKW_SWEEP=all), then checks
// what the failed run left: an answer that names a path, every entry old or
// new, no temporary, journals that read and list every visible change, and
// undo (with room again) back to the start. Inside the REAPER installer's
// install the program folder is judged apart: whole, in place or beside the
// new one, once undo has run.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <deque>
#include <regex>

#include "tests/support/disk_picture.hpp"
#include "tests/support/sweep_fixture.hpp"
#include "tests/support/sweep_tally.hpp"
#include "tests/support/traced_run.hpp"

namespace lvkw_test {
namespace {

constexpr int kDiskFullShards = 3;

struct Figures {
  std::map<std::string, Tally> by_writer;
  std::size_t half_written = 0;
  std::size_t temporaries = 0;
  std::size_t unreadable_journals = 0;
  std::size_t not_journalled = 0;

  void print() const {
    for (const auto& [writer, t] : by_writer) std::printf("[disk full] writer %-8s %zu/%zu\n", writer.c_str(), t.passed, t.tried);
    std::printf("[disk full] half-written %zu, temporaries left %zu, journal parse failures %zu, "
                "visible but not journalled %zu\n",
                half_written, temporaries, unreadable_journals, not_journalled);
    std::fflush(stdout);
  }
};

// A state record's time is the moment its step ran: it differs between the
// runs a target is compared across.
DiskEntry timeless(DiskEntry e) {
  static const std::regex time(R"("time":"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z")");
  if (e.type == 's') e.data = std::regex_replace(e.data, time, R"("time":"")");
  return e;
}

// The states a target may be in: as the whole run left it, or as each step
// left it (a file several steps edit passes through some). A step's state
// costs a run killed after its change, so it is taken only when a target
// matches none of the states taken so far.
class Stages {
 public:
  Stages(DiskPicture whole_run, const DiskPicture& start, const std::vector<lvkw_core::plan::Step>& steps)
      : start_(start) {
    add(std::move(whole_run));
    for (std::size_t k = 0; k < steps.size(); ++k)
      if (!steps[k].is_staging()) pending_.push_back(k);
  }

  // Whether `key` in `full` is as some stage left it (absent when absent).
  bool hold(const std::string& key, const DiskPicture& full) {
    const auto now = full.entries.find(key);
    const auto holds = [&](const DiskPicture& stage) {
      const auto then = stage.entries.find(key);
      return now == full.entries.end() ? then == stage.entries.end()
                                       : then != stage.entries.end() && timeless(then->second) == timeless(now->second);
    };
    if (std::any_of(taken_.begin(), taken_.end(), holds)) return true;
    while (next_ < pending_.size()) {
      if (holds(take(pending_[next_++]))) return true;
    }
    return false;
  }

 private:
  const DiskPicture& take(std::size_t step) {
    SweepRun stop(LVKW_RUN_PLAN);
    auto args = stop.run_args();
    args.insert(args.end(), {"--kill", std::to_string(step) + ":after-change"});
    EXPECT_EQ(run_plain(args), -SIGKILL) << "stopping after step " << step;
    return add(stop.picture());
  }

  const DiskPicture& add(DiskPicture stage) {
    take_new_empty_folders(stage, start_);
    taken_.push_back(std::move(stage));
    return taken_.back();
  }

  const DiskPicture& start_;
  std::vector<std::size_t> pending_;  // steps whose state is not taken yet, in order
  std::size_t next_ = 0;
  std::deque<DiskPicture> taken_;     // a deque: references stay valid as it grows
};

class DiskFullTest : public testing::TestWithParam<int> {};

TEST_P(DiskFullTest, AFullDiskLeavesEachTargetOldOrNew) {
  SweepRun base(LVKW_RUN_PLAN);
  const DiskPicture start = base.picture();
  const std::string trace_file = (base.tmp / "trace.txt").string();
  ASSERT_EQ(run_traced(disk_full_traced({"access", "faccessat", "faccessat2"}), trace_file, base.run_args()).code, 0);
  Stages stages(base.picture(), start, base.steps());
  const auto calls = read_trace(read_file(trace_file));
  const auto positions = classify(calls, base.steps());
  const auto at = change_call_indexes(calls);
  ASSERT_EQ(at.size(), positions.size());

  SweepTallies tallies;
  SCOPED_TRACE(sweep_seed_note());
  Figures figures;
  for (std::size_t i : choose("disk full", positions, GetParam(), kDiskFullShards)) {
    const Position& p = positions[i];
    SCOPED_TRACE(p.kind + " " + p.call.name + ":" + std::to_string(p.call.n));
    const std::string writer = p.call.args.find("/journal/") != std::string::npos ? "journal" : "steps";
    SweepRun s(LVKW_RUN_PLAN);
    std::string why = disk_full_answer(run_disk_full(full_from(calls, at[i]), s.run_args()));

    DiskPicture full = s.picture();
    take_new_empty_folders(full, start);
    for (const auto& key : differing_keys(start, full)) {
      if (p.in_install && key.starts_with("prog/")) continue;
      const bool is_new = stages.hold(key, full);
      if (!is_new) {
        why += " half-written: " + key;
        ++figures.half_written;
      }
    }
    if (!full.temporaries.empty()) {
      why += " temporaries left: " + full.temporaries.front();
      ++figures.temporaries;
    }
    const SweepJournals journals = s.journals();
    figures.unreadable_journals += journals.unreadable.size();
    for (const auto& name : journals.unreadable) why += " journal does not read: " + name;
    for (const auto& key : not_journalled(journals, start, full)) {
      why += " changed but not journalled: " + key;
      ++figures.not_journalled;
    }

    why += s.undo(p.in_install);
    DiskPicture after = s.picture();
    if (p.in_install) {
      why += s.previous_program_kept(start);
    } else {
      EXPECT_EQ(after, start);
      if (!(after == start)) why += " undo does not give the start state";
    }
    EXPECT_EQ(why, "");
    tallies.add(p, why.empty(), why);
    auto& t = figures.by_writer[writer];
    ++t.tried;
    if (why.empty()) ++t.passed;
  }
  tallies.print("disk full");
  figures.print();
}

INSTANTIATE_TEST_SUITE_P(Shard, DiskFullTest, testing::Range(0, kDiskFullShards));

}  // namespace
}  // namespace lvkw_test
