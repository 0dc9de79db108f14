// How many times fsync, fdatasync or syncfs ran in this program: the benchmark
// binary defines all three, counting each call before it makes the system call
// itself, so the library linked into it flushes through them.
#pragma once

#include <cstdint>

namespace lvkw_bench {

std::uint64_t flushes();

// While set, the calls are counted but not made: what the same work costs
// without flushing.
void skip_flushes(bool skip);

}  // namespace lvkw_bench
