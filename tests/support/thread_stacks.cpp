#include "tests/support/thread_stacks.hpp"

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

// The sanitizer runtime's symbolizer, when the program has one.
extern "C" void __sanitizer_symbolize_pc(void* pc, const char* format, char* out, std::size_t size)
    __attribute__((weak));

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

// One thread's frames, taken by that thread in a signal handler.
constexpr int kMaxFrames = 48;
void* g_frames[kMaxFrames];
std::atomic<int> g_frame_count{-1};

void take_frames(int) { g_frame_count.store(::backtrace(g_frames, kMaxFrames)); }

std::string frame_text(void* pc) {
  if (__sanitizer_symbolize_pc) {
    char text[512] = {};
    __sanitizer_symbolize_pc(pc, "%F %L", text, sizeof text);
    return text;
  }
  Dl_info info{};
  if (::dladdr(pc, &info) == 0 || info.dli_fname == nullptr) return fmt::format("{}", pc);
  const auto offset = reinterpret_cast<std::uintptr_t>(pc) - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  return fmt::format("{}+{:#x}{}{}", info.dli_fname, offset, info.dli_sname ? " " : "", info.dli_sname ? info.dli_sname : "");
}

// This process's threads, by id.
std::vector<pid_t> task_ids() {
  std::vector<pid_t> tids;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/task", ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
      tids.push_back(static_cast<pid_t>(std::stol(name)));
  }
  std::sort(tids.begin(), tids.end());
  return tids;
}

}  // namespace

std::string signal_backtraces(std::chrono::milliseconds per_thread) {
  const int signal = SIGRTMIN + 7;
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = take_frames;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // The first call loads the unwinder, which a signal handler must not do.
  void* warm[1];
  (void)::backtrace(warm, 1);
  if (::sigaction(signal, &action, &previous) != 0) return fmt::format("no backtraces: sigaction: {}\n", std::strerror(errno));
  std::string out;
  bool answered = true;
  for (const pid_t tid : task_ids()) {
    out += fmt::format("thread {}:\n", tid);
    g_frame_count.store(-1);
    if (tid == static_cast<pid_t>(::gettid())) {
      take_frames(0);
    } else if (::tgkill(::getpid(), tid, signal) != 0) {
      out += "  (gone)\n";
      continue;
    }
    const auto until = Clock::now() + per_thread;
    while (g_frame_count.load() < 0 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int count = g_frame_count.load();
    if (count < 0) {
      // A thread that has the signal blocked, or never came back: stop here,
      // since its late answer would overwrite the next thread's frames.
      out += "  (no answer)\n";
      answered = false;
      break;
    }
    for (int i = 0; i < count; ++i) out += fmt::format("  #{} {}\n", i, frame_text(g_frames[i]));
  }
  // The signal still waits on a thread that did not answer, and the default
  // action of a real-time signal ends the process: keep the handler then.
  if (answered) ::sigaction(signal, &previous, nullptr);
  return out;
}

namespace {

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
  std::ostringstream out;
  for (const pid_t tid : task_ids()) {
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
  const std::string gdb = gdb_backtraces(limit);
  out += gdb;
  if (gdb.find("\nThread ") == std::string::npos) out += signal_backtraces();
  return out;
}

}  // namespace lvkw_test
