// Runs a test tool under strace for crash and disk-full sweeps: an unkilled
// run that records the order of chosen system calls, a run killed on entry
// to the N-th call of one of them, and a run whose calls fail with ENOSPC
// from a given count on. Every run gets a process group of its own, killed
// whole once the run has ended, and ASan without leak checks (LeakSanitizer
// cannot run under ptrace). Recording and disk-full runs follow children, but
// only the tool's own calls are read and counted.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lvkw_test {

// The calls that change files.
extern const std::vector<std::string> kChangeCalls;
// The calls that fail on a full disk.
extern const std::vector<std::string> kDiskFullCalls;

// One traced call: its name, its count among the calls of that name (from
// 1, as strace's when= counts them) and its arguments as strace printed them.
struct TracedCall {
  std::string name;
  std::size_t n = 0;
  std::string args;
};

// The calls of a trace file in order; lines that are no call (signals,
// exit) are left out.
std::vector<TracedCall> read_trace(const std::string& text);

struct RunOutcome {
  int code = 255;     // the exit code, or -signal when the tool was killed
  std::string reply;  // what the tool sent on its result socket, if anything
};

// Runs `argv` under strace with `strace_args` before it. The tool gets a
// socket in LVKW_RESULT_FD for its result, since a full disk fails every
// write, pipes included.
RunOutcome run_strace(const std::vector<std::string>& strace_args, const std::vector<std::string>& argv);

// An unkilled run tracing `calls` into `trace_file`.
RunOutcome run_traced(const std::vector<std::string>& calls, const std::string& trace_file,
                      const std::vector<std::string>& argv);

// A run killed on entry to the n-th call `name`.
RunOutcome run_killed(const std::string& name, std::size_t n, const std::vector<std::string>& argv);

// A run whose calls of each name fail with ENOSPC from the given count on.
RunOutcome run_disk_full(const std::map<std::string, std::size_t>& from, const std::vector<std::string>& argv);

// kChangeCalls, kDiskFullCalls and `extra` without repeats: what the
// unkilled run of a disk-full sweep traces.
std::vector<std::string> disk_full_traced(const std::vector<std::string>& extra = {});

// Where each change call stands in `calls`.
std::vector<std::size_t> change_call_indexes(const std::vector<TracedCall>& calls);

// For the disk-full run from calls[index] on: per disk-full call name, the
// number of its calls before there, plus one.
std::map<std::string, std::size_t> full_from(const std::vector<TracedCall>& calls, std::size_t index);

// What is wrong with a disk-full run's outcome: it must succeed, or fail
// (exit 1) with an answer that names a path. Empty when nothing.
std::string disk_full_answer(const RunOutcome& out);

// Runs `argv` without strace; the exit code or -signal.
int run_plain(const std::vector<std::string>& argv);

}  // namespace lvkw_test
