#include "tests/support/thread_stacks.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

extern char** environ;

namespace lvkw_test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string first_line(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// The state letter of a /proc stat line: after the name, which may itself
// hold spaces and parentheses.
char stat_state(const std::string& stat) {
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

// What gdb printed, or why there is nothing.
std::string gdb_backtraces(std::chrono::seconds limit) {
  // Where only ancestors may trace (Yama), a debugger we start may not
  // attach unless we say so; elsewhere this fails and changes nothing.
  (void)::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fmt::format("no gdb backtraces: pipe: {}\n", std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  const std::string pid = std::to_string(::getpid());
  std::vector<std::string> args = {"gdb", "-batch", "-nx", "-p", pid, "-ex", "thread apply all bt"};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned = ::posix_spawnp(&child, "gdb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    return fmt::format("no gdb backtraces: gdb: {}\n", std::strerror(spawned));
  }

  std::string out;
  const auto until = Clock::now() + limit;
  bool killed = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) {
      ::kill(child, SIGKILL);
      killed = true;
      break;
    }
    pollfd readable{pipe_fds[0], POLLIN, 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (killed) out += fmt::format("(gdb killed after {} s)\n", limit.count());
  return out;
}

}  // namespace

std::string thread_states() {
  std::vector<long> tids;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/task", ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) tids.push_back(std::stol(name));
  }
  std::sort(tids.begin(), tids.end());
  std::ostringstream out;
  for (const long tid : tids) {
    const fs::path dir = fs::path("/proc/self/task") / std::to_string(tid);
    // wchan: the kernel function a sleeping thread waits in; syscall: the
    // call it is in and its arguments ("running" when it is on a CPU).
    out << "thread " << tid << " (" << first_line(dir / "comm") << ") " << stat_state(first_line(dir / "stat"))
        << " wchan " << first_line(dir / "wchan") << " syscall " << first_line(dir / "syscall") << '\n';
  }
  return out.str();
}

std::string thread_stacks(std::chrono::seconds limit) {
  // The states first: idle threads may end while gdb loads.
  std::string out = thread_states();
  out += gdb_backtraces(limit);
  return out;
}

}  // namespace lvkw_test
