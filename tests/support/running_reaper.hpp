// A real running process that looks like REAPER to the process list.
//
// RunningReaper copies a long-running system program (sleep) into a folder
// under the given name ("reaper" unless told otherwise), starts that copy and
// waits until the system reports it as the process's executable. The
// process is killed and reaped when the object goes out of scope (or on
// stop()); it is also killed by the kernel if the test program dies first.
//
//   lvkw_test::TempDir tmp;
//   auto reaper = lvkw_test::make_fake_reaper(tmp / "REAPER");
//   lvkw_test::RunningReaper proc(reaper.program_dir);   // replaces the fake "reaper"
//   EXPECT_EQ(lvkw_core::detect::reaper_running(reaper.program_dir).pid, proc.pid());
//
// The constructor throws std::runtime_error when the process cannot be
// started or does not show up in time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace lvkw_test {

class RunningReaper {
 public:
  explicit RunningReaper(const std::filesystem::path& dir, const std::string& name = "reaper");
  ~RunningReaper();
  RunningReaper(const RunningReaper&) = delete;
  RunningReaper& operator=(const RunningReaper&) = delete;

  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }
  // The copied program that runs (dir / name).
  const std::filesystem::path& exe() const { return exe_; }
  // Kills and reaps the process; later calls do nothing.
  void stop();

 private:
  std::filesystem::path exe_;
  pid_t pid_ = -1;
};

// The id of a process that has just ended and been reaped: one no process
// holds now (barring reuse within moments).
pid_t dead_pid();

}  // namespace lvkw_test
