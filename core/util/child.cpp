/*
 * Starts programs with a cleaned environment and follows what becomes of them. Both spawn and
 * spawn_detached first build an ExecArgs, which finds the program and lays out its arrays, and
 * only then create a process. A pid from spawn has to be collected once, through wait_for, a
 * finished try_wait or reap_in_background, or it stays a zombie; spawn_detached hands out no pid
 * and reaps its middle process itself. The wait status these calls return is the raw one, which
 * status_text turns into words. Separately, remove_left_by_gone uses process_gone to clear files
 * whose owner has ended.
 */
#include "core/util/child.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <thread>

#include <fmt/format.h>

#include "core/util/child_env.hpp"
#include "core/util/unique_fd.hpp"

namespace lvkw_core::util::child {
namespace fs = std::filesystem;

namespace {

// Argument and environment arrays in the form exec wants, built before any
// fork: a forked child of a threaded program must not allocate.
struct ExecArgs {
  std::vector<std::string> argv_text;
  std::vector<std::string> env_text;
  // These point into the strings above, so the texts must not change once the pointers are taken.
  // Moving an ExecArgs keeps them valid, since a moved vector hands over its buffer; a copy would
  // still point into the original.
  std::vector<char*> argv;
  std::vector<char*> envp;
  fs::path program;

  static std::optional<ExecArgs> make(const Command& command) {
    ExecArgs a;
    a.env_text = child_env();
    // Searched on the cleaned PATH, so a program inside an AppImage is not picked by mistake.
    auto program = find_program(command.program, a.env_text);
    if (!program) return std::nullopt;
    a.program = std::move(*program);
    // The child changes folder before exec: a relative path must not be
    // looked up from there.
    if (command.working_dir && a.program.is_relative()) {
      std::error_code ec;
      fs::path absolute = fs::absolute(a.program, ec);
      if (ec) return std::nullopt;
      a.program = std::move(absolute);
    }
    // The child sees the name as the caller wrote it in argv[0], not the path that was found.
    a.argv_text.push_back(command.program);
    a.argv_text.insert(a.argv_text.end(), command.args.begin(), command.args.end());
    // Runs only after the last insert: growing the vector moves its strings, and a short string
    // keeps its characters inside itself.
    for (std::string& s : a.argv_text) a.argv.push_back(s.data());
    a.argv.push_back(nullptr);
    for (std::string& s : a.env_text) a.envp.push_back(s.data());
    a.envp.push_back(nullptr);
    return a;
  }
};

bool is_executable_file(const fs::path& p) {
  // The regular-file test is needed because access with X_OK also succeeds on a folder that may be
  // searched.
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

std::vector<std::string> child_env() {
  child_env::ChildEnv vars = child_env::current_env();
  child_env::sanitize_child_env(vars);
  std::vector<std::string> env;
  env.reserve(vars.size());
  for (const auto& [name, value] : vars) env.push_back(name + "=" + value);
  return env;
}

std::optional<fs::path> find_program(std::string_view program, const std::vector<std::string>& env) {
  if (program.empty()) return std::nullopt;
  // Returned without looking at the disk; a wrong path shows up as an error when it is executed.
  if (program.find('/') != std::string_view::npos) return fs::path(program);
  // Used only when the environment has no PATH at all. A PATH that is set but empty finds nothing.
  std::string_view search = "/bin:/usr/bin";
  for (const std::string& entry : env) {
    if (std::string_view(entry).starts_with("PATH=")) search = std::string_view(entry).substr(5);
  }
  // For "/a::rel:/b" this tries /a and /b, skipping the empty and the relative entry. When no
  // colon is left, substr takes the rest of the text and the loop ends after it.
  while (true) {
    const std::size_t colon = search.find(':');
    const std::string_view dir = search.substr(0, colon);
    // An empty entry means the current folder; never look there.
    if (!dir.empty() && dir.front() == '/') {
      fs::path candidate = fs::path(dir) / program;
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    search.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::expected<pid_t, int> spawn(const Command& command) {
  auto args = ExecArgs::make(command);
  if (!args) return std::unexpected(ENOENT);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (int e = posix_spawn_file_actions_init(&actions); e != 0) return std::unexpected(e);
  if (int e = posix_spawnattr_init(&attr); e != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return std::unexpected(e);
  }
  // The child carries out file actions in the order they are added: redirections, then the folder
  // change, then closing everything from 3 up.
  if (command.input == Input::Null) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (command.output == Output::Null) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Standard error becomes a copy of descriptor 1, so this must come after the open that points
    // 1 at the null device.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  if (command.working_dir) {
    if (int e = posix_spawn_file_actions_addchdir_np(&actions, command.working_dir->c_str()); e != 0) {
      posix_spawn_file_actions_destroy(&actions);
      posix_spawnattr_destroy(&attr);
      return std::unexpected(e);
    }
  }
  // Descriptors opened without close-on-exec (by a library, or by another
  // thread between its open and fcntl) must not reach the child: a
  // privileged copy would hold them open as root.
  if (int e = posix_spawn_file_actions_addclosefrom_np(&actions, 3); e != 0) {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return std::unexpected(e);
  }
  // The child starts with no blocked signals and default SIGPIPE handling,
  // whatever the window toolkit did to ours.
  sigset_t none, pipe;
  sigemptyset(&none);
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &pipe);
  // Without these flags posix_spawn ignores the mask and the default set stored above.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  // The posix_spawn calls return the error number instead of setting errno. The plain form is
  // used, not posix_spawnp, as the program has already been looked up.
  const int e = posix_spawn(&pid, args->program.c_str(), &actions, &attr, args->argv.data(), args->envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (e != 0) return std::unexpected(e);
  return pid;
}

std::expected<void, int> spawn_detached(const Command& command) {
  auto args = ExecArgs::make(command);
  if (!args) return std::unexpected(ENOENT);

  // The grandchild reports a failed exec through this pipe; a successful exec
  // closes it (close-on-exec), so the parent reads end of file.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  util::UniqueFd read_end(fds[0]);
  util::UniqueFd write_end(fds[1]);

  // When the middle process exits, the grandchild is handed to another parent, so this process
  // never has to reap it.
  const pid_t middle = ::fork();
  if (middle < 0) return std::unexpected(errno);
  if (middle == 0) {
    // Only async-signal-safe calls from here on.
    const pid_t grandchild = ::fork();
    // The middle process leaves here in either case. _exit skips exit handlers and does not flush
    // stdio buffers copied from the parent, which would print their text twice.
    if (grandchild != 0) {
      if (grandchild < 0) {
        const int e = errno;
        (void)!::write(fds[1], &e, sizeof e);
      }
      ::_exit(0);
    }
    if (command.input == Input::Null) {
      // A copy made by dup2 does not inherit close-on-exec, so it survives exec while the original
      // descriptor closes.
      const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (null_fd >= 0) ::dup2(null_fd, 0);
    }
    if (command.working_dir && ::chdir(command.working_dir->c_str()) != 0) {
      const int e = errno;
      (void)!::write(fds[1], &e, sizeof e);
      ::_exit(127);
    }
    if (command.output == Output::Null) {
      const int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      if (out >= 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
      }
    }
    // Marked rather than closed: the error pipe must stay open until exec.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(args->program.c_str(), args->argv.data(), args->envp.data());
    // Reached only when execve failed, since a successful one does not return.
    const int e = errno;
    (void)!::write(fds[1], &e, sizeof e);
    ::_exit(127);
  }

  // Must come before the read below: while this process still holds a write end, the pipe never
  // reports end of file. The wait that follows is short, because the middle process does no more
  // than fork.
  write_end.reset();
  (void)wait_for(middle);
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(read_end.get(), &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  // A whole int is the errno of a failed step; zero bytes mean that exec closed the pipe and the
  // program is running.
  if (n == static_cast<ssize_t>(sizeof child_errno)) return std::unexpected(child_errno);
  return {};
}

std::expected<int, int> wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  return status;
}

std::expected<std::optional<int>, int> try_wait(pid_t pid) {
  int status = 0;
  for (;;) {
    // With WNOHANG, 0 means the child exists but has not ended. A child reaped by an earlier call
    // gives ECHILD, so the status can be had only once.
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return std::optional<int>(status);
    if (r == 0) return std::optional<int>();
    if (errno != EINTR) return std::unexpected(errno);
  }
}

std::string status_text(int status) {
  // On Linux, exit code 3 arrives as status 768 and reads "exit status: 3"; a child killed by
  // signal 9 reads "signal: 9".
  if (WIFSIGNALED(status)) return fmt::format("signal: {}", WTERMSIG(status));
  return fmt::format("exit status: {}", WEXITSTATUS(status));
}

void reap_in_background(pid_t pid) {
  try {
    std::thread([pid] { (void)wait_for(pid); }).detach();
  } catch (...) {
    // No thread to spare: the child stays a zombie until we exit.
  }
}

bool process_gone(std::string_view digits) {
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // from_chars stops at the first character that is no digit, so "12x" parses as 12 and is caught
  // by the end check. A number too large for 32 bits is caught by ec.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return false;
  if (n == 0 || n > static_cast<std::uint32_t>(INT_MAX)) return false;
  // Signal 0 sends nothing and only checks the id. EPERM means that the process exists but belongs
  // to someone else, so only ESRCH counts as gone.
  return ::kill(static_cast<pid_t>(n), 0) != 0 && errno == ESRCH;
}

void remove_left_by_gone(const std::filesystem::path& dir,
                         const std::function<std::string_view(std::string_view name)>& owner, bool folders) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (const dirent* e = ::readdir(d)) {
    // An empty view from owner ends up here as "not gone", which keeps the entry.
    if (!process_gone(owner(e->d_name))) continue;
    // Without AT_REMOVEDIR, Linux answers EISDIR for a real folder, so files and links are removed
    // here and only folders go on to remove_all. After any other error the entry stays and the
    // scan continues.
    if (::unlinkat(::dirfd(d), e->d_name, 0) == 0 || errno != EISDIR || !folders) continue;
    std::error_code ec;
    std::filesystem::remove_all(dir / e->d_name, ec);  // never follows a link
  }
  ::closedir(d);
}

}  // namespace lvkw_core::util::child
