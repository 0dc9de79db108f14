#include "core/reaper_install/children.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/temp_dir.hpp"

namespace lvkw_core::reaper_install {
namespace {

namespace fs = std::filesystem;
using lvkw_test::read_file;
using lvkw_test::TempDir;
using util::child::spawn;

pid_t start(const std::string& script) {
  const auto pid = spawn({.program = "/bin/sh", .args = {"-c", script}});
  EXPECT_TRUE(pid.has_value());
  return pid.value_or(-1);
}

TEST(WaitChildTest, ExitStatusTimeoutAndCancel) {
  const auto status = wait_child(start("exit 3"), {.limit_s = 5, .name = "x"});
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(util::child::status_text(*status), "exit status: 3");

  const pid_t slow = start("exec sleep 30");
  const auto timed_out = wait_child(slow, {.limit_s = 0, .name = "pkexec"});
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error().kind(), Error::Kind::Other);
  EXPECT_EQ(timed_out.error().message(), "pkexec did not finish within 0 s");
  EXPECT_EQ(::kill(slow, 0), -1);  // killed and reaped

  std::atomic<bool> cancel{false};
  const pid_t cancelled_child = start("exec sleep 30");
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    cancel = true;
  });
  const auto cancelled = wait_child(cancelled_child, {.limit_s = 60, .name = "pkexec", .cancel = &cancel});
  setter.join();
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().kind(), Error::Kind::Cancelled);
  EXPECT_EQ(cancelled.error().message(), "cancelled: pkexec stopped");
  EXPECT_EQ(::kill(cancelled_child, 0), -1);
}

TEST(WaitChildTest, AChildThatCannotBeKilledIsWaitedForAndItsOutcomeCounts) {
  std::atomic<bool> cancel{true};
  const auto eperm = [](pid_t, int) { return EPERM; };
  struct Case {
    std::string script;
    int limit_s;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"sleep 0.3; exit 0", 60, "exit status: 0"},
      {"sleep 0.3; exit 5", 60, "exit status: 5"},
      {"sleep 1.2; exit 0", 0, "exit status: 0"},  // past the limit as well
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    const auto status = wait_child(start(c.script), {.limit_s = c.limit_s, .name = "pkexec", .cancel = &cancel, .kill = eperm});
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(status.has_value()) << c.script;
    EXPECT_EQ(util::child::status_text(*status), c.status) << c.script;
    EXPECT_TRUE(err.starts_with("lvkw: could not stop pkexec")) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

TEST(WaitChildTest, OnlyItsOwnChildIsReaped) {
  const pid_t other = start("exit 4");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // `other` has ended by now
  ASSERT_TRUE(wait_child(start("sleep 0.2"), {.limit_s = 5, .name = "x"}).has_value());
  const auto still_ours = util::child::wait_for(other);
  ASSERT_TRUE(still_ours.has_value());
  EXPECT_EQ(util::child::status_text(*still_ours), "exit status: 4");
}

TEST(RunWithTimeoutTest, StartFailuresAndExitStatus) {
  EXPECT_TRUE(run_with_timeout({.program = "/bin/sh", .args = {"-c", "exit 0"}}, {.limit_s = 5, .name = "ok"}).has_value());
  const auto failed = run_with_timeout({.program = "/bin/sh", .args = {"-c", "exit 2"}}, {.limit_s = 5, .name = "step"});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "step failed (exit status: 2)");
  const auto missing = run_with_timeout({.program = "/nonexistent/lvkw-tool"}, {.limit_s = 5, .name = "tool"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "tool: " + std::error_code(ENOENT, std::generic_category()).message());
}

TEST(IntegrateDesktopTest, RunsTheScriptOnceAndOnlyReportsFailures) {
  TempDir tmp;
  const fs::path log = tmp / "calls.log";
  const auto stub = tmp.write("REAPER/install-reaper.sh", "#!/bin/sh\necho \"$@\" >> '" + log.string() + "'\nexit 0\n");
  fs::permissions(stub, fs::perms::owner_all);
  testing::internal::CaptureStderr();
  integrate_desktop(tmp / "REAPER");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(read_file(log), "--integrate-user-desktop\n");

  tmp.write("REAPER/install-reaper.sh", "#!/bin/sh\nexit 9\n");
  testing::internal::CaptureStderr();
  integrate_desktop(tmp / "REAPER");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "install-reaper.sh --integrate-user-desktop failed (exit status: 9)\n");

  testing::internal::CaptureStderr();
  integrate_desktop(tmp / "nowhere");  // no script: nothing runs, nothing is said
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace lvkw_core::reaper_install
