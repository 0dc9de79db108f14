#include "core/util/child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/util/unique_fd.hpp"

namespace lvkw_core::util::child {
namespace {

// Polls try_wait until the child ends; its wait status.
int wait_polling(pid_t pid) {
  for (int i = 0; i < 6000; ++i) {
    const auto r = try_wait(pid);
    EXPECT_TRUE(r.has_value());
    if (!r) return -1;
    if (*r) return **r;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "child did not end";
  return -1;
}

TEST(ChildTest, NoDescriptorAboveTwoReachesTheChild) {
  // A descriptor without close-on-exec, as a library might leave one.
  UniqueFd leaked(::open("/dev/null", O_RDONLY));
  ASSERT_TRUE(leaked);
  ASSERT_GT(leaked.get(), 2);
  const std::string probe = "[ -e /proc/$$/fd/" + std::to_string(leaked.get()) + " ] && exit 7; exit 0";
  const auto pid = spawn({.program = "/bin/sh", .args = {"-c", probe}});
  ASSERT_TRUE(pid.has_value());
  EXPECT_EQ(status_text(wait_polling(*pid)), "exit status: 0");

  // The same probe sees a descriptor the shell opens itself.
  const auto control = spawn({.program = "/bin/sh", .args = {"-c", "exec 5</dev/null; [ -e /proc/$$/fd/5 ] && exit 7; exit 0"}});
  ASSERT_TRUE(control.has_value());
  EXPECT_EQ(status_text(wait_polling(*control)), "exit status: 7");
}

TEST(ChildTest, NonBlockingWaitAndStatusTexts) {
  const auto pid = spawn({.program = "sh", .args = {"-c", "sleep 0.3; exit 3"}});
  ASSERT_TRUE(pid.has_value());
  const auto first = try_wait(*pid);
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(first->has_value());  // still running
  EXPECT_EQ(status_text(wait_polling(*pid)), "exit status: 3");
  // Reaped: the pid is no longer our child.
  const auto again = try_wait(*pid);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), ECHILD);

  const auto sleeper = spawn({.program = "sleep", .args = {"30"}});
  ASSERT_TRUE(sleeper.has_value());
  ASSERT_EQ(::kill(*sleeper, SIGKILL), 0);
  EXPECT_EQ(status_text(wait_polling(*sleeper)), "signal: 9");
}

TEST(ChildTest, MissingProgramIsReportedNotStarted) {
  const auto pid = spawn({.program = "lvkw-no-such-program-here"});
  ASSERT_FALSE(pid.has_value());
  EXPECT_EQ(pid.error(), ENOENT);
}

}  // namespace
}  // namespace lvkw_core::util::child
