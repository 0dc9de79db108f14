#include "tests/support/traced_run.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>
#include <sstream>

namespace lvkw_test {

const std::vector<std::string> kChangeCalls = {
    "rename", "renameat", "renameat2", "unlink", "unlinkat", "rmdir",   "mkdir",    "mkdirat",
    "fsync",  "fdatasync", "ftruncate", "fchmod", "fchmodat", "symlink", "symlinkat", "link", "linkat"};

const std::vector<std::string> kDiskFullCalls = {"write",     "pwrite64", "writev", "fallocate", "fsync",  "fdatasync",
                                                 "rename",    "renameat", "renameat2", "mkdir",  "mkdirat"};

namespace {

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += ',';
    out += n;
  }
  return out;
}

// Forks, puts the child in a group of its own, runs argv there with the
// given extra environment, waits, then kills what is left of the group.
int spawn_and_wait(const std::vector<std::string>& argv, const std::vector<std::string>& env, int keep_fd) {
  std::vector<std::string> copies = argv;
  std::vector<char*> args;
  for (auto& a : copies) args.push_back(a.data());
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
    if (keep_fd >= 0) {
      // Inherited by the tool through strace.
      const int flags = ::fcntl(keep_fd, F_GETFD);
      ::fcntl(keep_fd, F_SETFD, flags & ~FD_CLOEXEC);
    }
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  if (pid < 0) return 255;
  ::setpgid(pid, pid);
  int status = 0;
  const pid_t waited = ::waitpid(pid, &status, 0);
  ::kill(-pid, SIGKILL);
  if (waited != pid) return 255;
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  const int code = WEXITSTATUS(status);
  // strace reports a tracee killed by a signal as 128 + signal.
  if (code > 128 && code < 128 + 32) return -(code - 128);
  return code;
}

// Stops only at the traced calls (seccomp-bpf, which strace enables only
// with -f), not at every call of an ASan-built tool: half the cost of a
// traced run. Injections count per process, so a child's calls do not move
// the tool's positions.
const std::string kOnlyTracedCalls[2] = {"-f", "--seccomp-bpf"};

}  // namespace

std::vector<TracedCall> read_trace(const std::string& text) {
  std::vector<TracedCall> out;
  std::map<std::string, std::size_t> counts;
  std::istringstream lines(text);
  std::string line;
  std::string tool_pid;
  while (std::getline(lines, line)) {
    // Each line starts with the pid of its process (strace -f). Only the
    // tool's own calls count: a child's calls have counts of their own.
    const std::size_t digits = line.find_first_not_of("0123456789");
    if (digits == 0 || digits == std::string::npos || line[digits] != ' ') continue;
    const std::string pid = line.substr(0, digits);
    if (tool_pid.empty()) tool_pid = pid;
    if (pid != tool_pid) continue;
    line.erase(0, line.find_first_not_of(' ', digits));
    std::size_t i = 0;
    while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '_')) ++i;
    if (i == 0 || i >= line.size() || line[i] != '(') continue;
    TracedCall call;
    call.name = line.substr(0, i);
    call.n = ++counts[call.name];
    call.args = line.substr(i);
    out.push_back(std::move(call));
  }
  return out;
}

RunOutcome run_strace(const std::vector<std::string>& strace_args, const std::vector<std::string>& argv) {
  int fds[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return {};
  std::vector<std::string> all = {"strace"};
  all.insert(all.end(), strace_args.begin(), strace_args.end());
  all.push_back("--");
  all.insert(all.end(), argv.begin(), argv.end());
  RunOutcome out;
  out.code = spawn_and_wait(all, {"ASAN_OPTIONS=detect_leaks=0:abort_on_error=1", "LVKW_RESULT_FD=" + std::to_string(fds[1])},
                            fds[1]);
  ::close(fds[1]);
  char buffer[65536];
  const ssize_t got = ::recv(fds[0], buffer, sizeof buffer, MSG_DONTWAIT);
  if (got > 0) out.reply.assign(buffer, static_cast<std::size_t>(got));
  ::close(fds[0]);
  return out;
}

RunOutcome run_traced(const std::vector<std::string>& calls, const std::string& trace_file,
                      const std::vector<std::string>& argv) {
  return run_strace({kOnlyTracedCalls[0], kOnlyTracedCalls[1], "-qq", "-o", trace_file, "-e", "trace=" + joined(calls)},
                    argv);
}

// No seccomp-bpf here: strace 6.1 does not deliver an injected signal from
// a seccomp stop, so the tool would run on.
RunOutcome run_killed(const std::string& name, std::size_t n, const std::vector<std::string>& argv) {
  return run_strace({"-qq", "-o", "/dev/null", "-e", "trace=" + name, "-e",
                     "inject=" + name + ":signal=KILL:when=" + std::to_string(n)},
                    argv);
}

RunOutcome run_disk_full(const std::map<std::string, std::size_t>& from, const std::vector<std::string>& argv) {
  std::vector<std::string> names;
  std::vector<std::string> args = {kOnlyTracedCalls[0], kOnlyTracedCalls[1], "-qq", "-o", "/dev/null"};
  for (const auto& [name, n] : from) {
    names.push_back(name);
    args.push_back("-e");
    args.push_back("inject=" + name + ":error=ENOSPC:when=" + std::to_string(n) + "+");
  }
  args.push_back("-e");
  args.push_back("trace=" + joined(names));
  return run_strace(args, argv);
}

std::vector<std::string> disk_full_traced(const std::vector<std::string>& extra) {
  std::set<std::string> names(kChangeCalls.begin(), kChangeCalls.end());
  names.insert(kDiskFullCalls.begin(), kDiskFullCalls.end());
  names.insert(extra.begin(), extra.end());
  return {names.begin(), names.end()};
}

std::vector<std::size_t> change_call_indexes(const std::vector<TracedCall>& calls) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (std::find(kChangeCalls.begin(), kChangeCalls.end(), calls[i].name) != kChangeCalls.end()) out.push_back(i);
  }
  return out;
}

std::map<std::string, std::size_t> full_from(const std::vector<TracedCall>& calls, std::size_t index) {
  std::map<std::string, std::size_t> from;
  for (const auto& name : kDiskFullCalls) from[name] = 1;
  for (std::size_t i = 0; i < index && i < calls.size(); ++i) {
    if (const auto it = from.find(calls[i].name); it != from.end()) ++it->second;
  }
  return from;
}

std::string disk_full_answer(const RunOutcome& out) {
  if (out.code == 0) return "";
  if (out.code != 1) return " ended with " + std::to_string(out.code);
  if (out.reply.find('/') == std::string::npos) return " error names no path: " + out.reply;
  return "";
}

int run_plain(const std::vector<std::string>& argv) { return spawn_and_wait(argv, {}, -1); }

}  // namespace lvkw_test
