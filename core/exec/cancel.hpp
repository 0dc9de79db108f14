// The cancel flag of runs, process-wide. The cancel command sets it; the
// command layer clears it before a run, a backup or a restore starts. The
// executor only reads it: between steps, in its download workers, in watched
// downloads and while it waits for a child process.
#pragma once

#include <atomic>

namespace lvkw_core::exec {

inline std::atomic<bool> CANCEL{false};

}  // namespace lvkw_core::exec
