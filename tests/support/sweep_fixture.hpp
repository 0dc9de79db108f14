// The installation and plan of the crash and disk-full sweeps: the studio
// installation (see studio.hpp) plus a REAPER program folder, and one plan
// with a step of every kind the run engine carries out, run through
// lvkw_run_plan (LVKW_RUN_PLAN) in a folder of its own.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/plan/journal.hpp"
#include "core/plan/plan.hpp"
#include "tests/support/disk_picture.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_test {

// The studio plan with the archive downloads and extracts, the program
// folder's snapshot, a reversible REAPER installation into it and a
// place_file of a new file in front.
std::vector<lvkw_core::plan::Step> sweep_plan(const std::filesystem::path& program_dir);

// The picture keys a step may change: its target file and the folders
// above it, the shared file it edits, "registry" / "state", or "prog/" for
// every entry of the program folder.
std::set<std::string> touched_keys(const lvkw_core::plan::Step& step);

struct SweepJournals {
  std::vector<lvkw_core::plan::Journal> read;
  std::vector<std::string> unreadable;  // journal files that do not parse, or whose record log does not
};

// The keys that differ between `start` and `now` that no journal lists.
std::vector<std::string> not_journalled(const SweepJournals& journals, const DiskPicture& start, const DiskPicture& now);

class SweepRun {
 public:
  explicit SweepRun(const std::string& harness);

  std::vector<std::string> run_args() const;
  std::vector<std::string> undo_args() const;
  DiskPicture picture() const;
  SweepJournals journals() const;
  const std::vector<lvkw_core::plan::Step>& steps() const { return steps_; }
  std::string undo_result() const;
  // Runs undo in a fresh process; empty when its answer is right: every
  // step reverted, or nothing to undo. After a kill inside the installer's
  // install it may report that step as left alone.
  std::string undo(bool in_install = false) const;
  // What a kill inside the installer's install may leave: everything but
  // the program folder as at the start, and the previous program folder
  // whole, in place or beside it as "<prog>.lvkw-old". Empty when so.
  std::string previous_program_kept(const DiskPicture& start) const;

  TempDir tmp;
  std::filesystem::path res;
  std::filesystem::path prog;

 private:
  std::string harness_;
  std::vector<lvkw_core::plan::Step> steps_;
};

}  // namespace lvkw_test
