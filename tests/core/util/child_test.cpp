#include "core/util/child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/util/unique_fd.hpp"
#include "tests/support/fifo.hpp"
#include "tests/support/temp_dir.hpp"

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

// Our standard input replaced by a pipe holding `text` while it lives.
class StdinFrom {
 public:
  explicit StdinFrom(const std::string& text) : saved_(::dup(0)) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    UniqueFd read_end(fds[0]);
    UniqueFd write_end(fds[1]);
    if (::write(write_end.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        ::dup2(read_end.get(), 0) < 0) {
      throw std::runtime_error("stdin");
    }
  }
  ~StdinFrom() {
    if (saved_) ::dup2(saved_.get(), 0);
  }
  StdinFrom(const StdinFrom&) = delete;
  StdinFrom& operator=(const StdinFrom&) = delete;

 private:
  UniqueFd saved_;
};

TEST(ChildTest, WorkingFolderAndStandardInputAsAsked) {
  lvkw_test::TempDir tmp;
  std::filesystem::create_directories(tmp / "work dir");
  const std::string there = std::filesystem::canonical(tmp / "work dir").string();
  const std::string here = std::filesystem::canonical(std::filesystem::current_path()).string();
  const auto fifo = lvkw_test::make_fifo(tmp / "report");
  // The child reports the first line of its input and its working folder.
  const std::string script = R"sh(line=; read -r line; printf '%s|%s' "$line" "$(pwd -P)" > "$0")sh";

  struct Case {
    const char* name;
    Input input;
    std::optional<std::filesystem::path> dir;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"defaults", Input::Null, std::nullopt, "|" + here},
      {"inherited input", Input::Inherit, std::nullopt, "typed|" + here},
      {"working folder", Input::Null, tmp / "work dir", "|" + there},
      {"both", Input::Inherit, tmp / "work dir", "typed|" + there},
  };
  for (const Case& c : cases) {
    for (const bool detached : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (detached ? ", detached" : ""));
      StdinFrom stdin_from("typed\n");
      const Command command{
          .program = "/bin/sh", .args = {"-c", script, fifo.string()}, .input = c.input, .working_dir = c.dir};
      if (detached) {
        ASSERT_TRUE(spawn_detached(command).has_value());
        EXPECT_EQ(lvkw_test::read_fifo(fifo), c.expected);
      } else {
        const auto pid = spawn(command);
        ASSERT_TRUE(pid.has_value());
        EXPECT_EQ(lvkw_test::read_fifo(fifo), c.expected);
        EXPECT_EQ(status_text(wait_for(*pid).value_or(-1)), "exit status: 0");
      }
    }
  }
}

TEST(ChildTest, RelativeProgramAndMissingWorkingFolder) {
  lvkw_test::TempDir tmp;
  std::filesystem::create_directories(tmp / "elsewhere");
  // A program named relative to our folder is still found after the child
  // changed to another one.
  const auto rel = std::filesystem::relative("/bin/sh", std::filesystem::current_path());
  ASSERT_TRUE(rel.is_relative() && rel.string().find('/') != std::string::npos);
  const auto pid = spawn({.program = rel.string(), .args = {"-c", "exit 4"}, .working_dir = tmp / "elsewhere"});
  ASSERT_TRUE(pid.has_value());
  EXPECT_EQ(status_text(wait_for(*pid).value_or(-1)), "exit status: 4");

  const Command missing{.program = "/bin/sh", .args = {"-c", "exit 0"}, .working_dir = tmp / "gone"};
  const auto not_started = spawn(missing);
  ASSERT_FALSE(not_started.has_value());
  EXPECT_EQ(not_started.error(), ENOENT);
  const auto not_detached = spawn_detached(missing);
  ASSERT_FALSE(not_detached.has_value());
  EXPECT_EQ(not_detached.error(), ENOENT);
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
