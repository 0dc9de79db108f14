// Where every thread of this process stands, for a run that stopped
// answering: printed before the process gives up, so that a stall on a
// machine nobody can watch still says where it waits.
#pragma once

#include <chrono>
#include <string>

namespace lvkw_test {

// Each thread's name, state and the kernel function it sleeps in (/proc),
// then gdb's backtrace of every thread when gdb is on the PATH and may
// attach, else the backtraces the threads take themselves. Never fails; the
// debugger is killed after `limit`.
std::string thread_stacks(std::chrono::seconds limit = std::chrono::seconds(60));

// Every thread's own backtrace, taken in a signal handler one thread at a
// time (symbolized by the sanitizer runtime when there is one, else module
// and offset). A thread that does not answer within `per_thread` ends the
// list there.
std::string signal_backtraces(std::chrono::milliseconds per_thread = std::chrono::seconds(2));

// The /proc part alone: one line per thread.
std::string thread_states();

}  // namespace lvkw_test
