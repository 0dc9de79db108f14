#include "tests/support/running_reaper.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace lvkw_test {
namespace fs = std::filesystem;
namespace {

// Long enough for any test; the process is killed well before.
constexpr const char* kSeconds = "600";

fs::path system_sleep() {
  for (const char* p : {"/usr/bin/sleep", "/bin/sleep"}) {
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) return p;
  }
  throw std::runtime_error("no sleep program found");
}

std::string proc_exe(pid_t pid) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  char buf[PATH_MAX];
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// Starts `exe`; -1 with errno set when exec failed in the child.
pid_t spawn(const fs::path& exe, const std::string& name) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return -1;
  }
  if (pid == 0) {
    // Only async-signal-safe calls until exec.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    const char* argv[] = {name.c_str(), kSeconds, nullptr};
    ::execv(exe.c_str(), const_cast<char* const*>(argv));
    const int err = errno;
    [[maybe_unused]] const auto w = ::write(fds[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(fds[1]);
  int err = 0;
  ssize_t n;
  do {
    n = ::read(fds[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::close(fds[0]);
  if (n == static_cast<ssize_t>(sizeof err)) {
    ::waitpid(pid, nullptr, 0);
    errno = err;
    return -1;
  }
  return pid;
}

}  // namespace

RunningReaper::RunningReaper(const fs::path& dir, const std::string& name) : exe_(dir / name) {
  fs::create_directories(dir);
  fs::copy_file(system_sleep(), exe_, fs::copy_options::overwrite_existing);
  fs::permissions(exe_, fs::perms::owner_all, fs::perm_options::add);

  // A copy just written can be briefly busy for exec (ETXTBSY) while another
  // thread's fork still holds it open; try again a few times.
  for (int attempt = 0;; ++attempt) {
    pid_ = spawn(exe_, name);
    if (pid_ > 0) break;
    if (errno != ETXTBSY || attempt >= 50) {
      throw std::runtime_error("cannot start " + exe_.string() + ": " + std::strerror(errno));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  // The process list shows the copy only once exec is done.
  const std::string want = fs::canonical(exe_).string();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (proc_exe(pid_) != want) {
    if (std::chrono::steady_clock::now() > deadline) {
      stop();
      throw std::runtime_error("started process does not show " + want);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

RunningReaper::~RunningReaper() { stop(); }

void RunningReaper::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

pid_t dead_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

}  // namespace lvkw_test
