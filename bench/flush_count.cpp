#include "bench/flush_count.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<std::uint64_t> g_flushes{0};
std::atomic<bool> g_skip{false};

}  // namespace

namespace lvkw_bench {

std::uint64_t flushes() { return g_flushes.load(); }
void skip_flushes(bool skip) { g_skip.store(skip); }

}  // namespace lvkw_bench

extern "C" int fsync(int fd) {
  g_flushes.fetch_add(1);
  return g_skip.load() ? 0 : static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int fdatasync(int fd) {
  g_flushes.fetch_add(1);
  return g_skip.load() ? 0 : static_cast<int>(::syscall(SYS_fdatasync, fd));
}

extern "C" int syncfs(int fd) {
  g_flushes.fetch_add(1);
  return g_skip.load() ? 0 : static_cast<int>(::syscall(SYS_syncfs, fd));
}
