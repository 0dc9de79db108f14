// The child processes of a REAPER installation: waiting for one with a time
// limit and the run's cancel flag, running a command to its end, and REAPER's
// own desktop integration script.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string_view>

#include "core/error.hpp"
#include "core/util/child.hpp"

namespace lvkw_core::reaper_install {

// Sends a signal: 0, or the errno value of the failure. Tests replace it.
using KillFn = std::function<int(pid_t pid, int signal)>;

struct ChildWait {
  int limit_s = 0;            // whole seconds the child may run
  std::string_view name;      // names the child in messages
  const std::atomic<bool>* cancel = nullptr;  // none: not cancellable
  KillFn kill{};              // empty: kill(2)
};

// Polls `child` every 100 ms until it ends and answers its wait status. A
// set cancel flag, or more than `limit_s` whole seconds, kills and reaps it:
// Error::Cancelled "{} stopped", Error::Other "{} did not finish within {}
// s". When the kill fails (the child runs as another user), one "lvkw: "
// line says so and the wait goes on: the answer is what the child did. Only
// `child` itself is ever reaped.
Result<int> wait_child(pid_t child, const ChildWait& how);

// Starts `command` (Error::Other "{name}: {system error}") and waits for it;
// an exit other than success is Error::Other "{name} failed ({status})".
Result<void> run_with_timeout(const util::child::Command& command, const ChildWait& how);

// Runs <target>/install-reaper.sh --integrate-user-desktop when it is a
// regular file, for at most `limit_s` seconds; a failure is one line on
// standard error and nothing else.
void integrate_desktop(const std::filesystem::path& target, int limit_s = 60);

}  // namespace lvkw_core::reaper_install
