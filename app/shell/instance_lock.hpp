// The single-instance guard beside the session bus's name, which only starts
// on the same bus see: an exclusive flock on "instance.lock" in the data
// folder, taken by every primary start and held until the process ends.
#pragma once

#include <filesystem>
#include <string>

namespace lvkw_app::shell {

enum class LockOutcome { Held, Busy, Failed };

struct InstanceLock {
  LockOutcome outcome = LockOutcome::Failed;
  std::string error;  // Failed: why
};

// Takes the lock in `dir` (created when missing). The descriptor is
// close-on-exec and deliberately never closed: the lock lives as long as the
// process.
InstanceLock take_instance_lock(const std::filesystem::path& dir);

}  // namespace lvkw_app::shell
