// The installation and plan of the crash and disk-full sweeps: the studio
// installation (see studio.hpp) plus a REAPER program folder, and one plan
// with a step of every kind the run engine carries out, run through
// lvkw_run_plan (LVKW_RUN_PLAN) in a folder of its own.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/plan.hpp"
#include "core/plan/journal.hpp"
#include "tests/support/disk_picture.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_test {

// The studio plan with the archive downloads and extracts, the program
// folder's snapshot and a place_file of a new file in front.
std::vector<lvkw_core::plan::Step> sweep_plan(const std::filesystem::path& program_dir);

// The picture keys a step may change: its target file and the folders
// above it, the shared file it edits, or "registry" / "state".
std::set<std::string> touched_keys(const lvkw_core::plan::Step& step);

struct SweepJournals {
  std::vector<lvkw_core::plan::Journal> read;
  std::vector<std::string> unreadable;  // journal files that do not parse
};

class SweepRun {
 public:
  explicit SweepRun(const std::string& harness);

  std::vector<std::string> run_args() const;
  std::vector<std::string> undo_args() const;
  DiskPicture picture() const;
  SweepJournals journals() const;
  const std::vector<lvkw_core::plan::Step>& steps() const { return steps_; }
  std::string undo_result() const;

  TempDir tmp;
  std::filesystem::path res;
  std::filesystem::path prog;

 private:
  std::string harness_;
  std::vector<lvkw_core::plan::Step> steps_;
};

}  // namespace lvkw_test
