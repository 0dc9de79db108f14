// Where every thread of this process stands, for a run that stopped
// answering: printed before the process gives up, so that a stall on a
// machine nobody can watch still says where it waits.
#pragma once

#include <chrono>
#include <string>

namespace lvkw_test {

// gdb's backtrace of every thread when gdb is on the PATH and may attach;
// else each thread's name, state and the kernel function it sleeps in, read
// from /proc. Never fails; the debugger is killed after `limit`.
std::string thread_stacks(std::chrono::seconds limit = std::chrono::seconds(60));

// The /proc part alone: one line per thread.
std::string thread_states();

}  // namespace lvkw_test
