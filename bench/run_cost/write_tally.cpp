#include "bench/run_cost/write_tally.hpp"

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string_view>

namespace {

std::atomic<bool> g_on{false};
std::mutex g_mutex;
std::string g_root;
std::map<std::string, std::uint64_t> g_bytes;

// The kind of file a path below the resource folder is.
std::string kind_of(std::string_view path) {
  if (!path.starts_with(g_root)) return "other";
  path.remove_prefix(g_root.size());
  const auto tmp = path.find(".lvkw-tmp-");
  if (tmp != std::string_view::npos) path = path.substr(0, tmp);
  if (path.starts_with("/LV-Kestrelwarden/journal/")) return path.ends_with(".log") ? "journal log" : "journal";
  if (path.starts_with("/LV-Kestrelwarden/state.json")) return "state.json (+ .bak)";
  if (path.starts_with("/LV-Kestrelwarden/stage/")) return "stage";
  if (path.starts_with("/LV-Kestrelwarden/backup/")) return "backup";
  if (path.starts_with("/ReaPack/registry.db")) return "registry";
  if (path == "/reaper-kb.ini") return "reaper-kb.ini";
  if (path == "/reaper.ini") return "reaper.ini";
  return "placed files";
}

void count(int fd, ssize_t n) {
  if (n <= 0 || fd <= 2 || !g_on.load(std::memory_order_relaxed)) return;
  char link[4096];
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t len = ::readlink(proc.c_str(), link, sizeof link);
  if (len <= 0) return;
  std::lock_guard lock(g_mutex);
  g_bytes[kind_of(std::string_view(link, static_cast<std::size_t>(len)))] += static_cast<std::uint64_t>(n);
}

}  // namespace

namespace lvkw_bench {

void tally_writes(const std::filesystem::path& resource_dir) {
  std::lock_guard lock(g_mutex);
  g_root = resource_dir.string();
  g_bytes.clear();
  g_on.store(true);
}

std::map<std::string, std::uint64_t> stop_tally() {
  g_on.store(false);
  std::lock_guard lock(g_mutex);
  return g_bytes;
}

}  // namespace lvkw_bench

extern "C" ssize_t write(int fd, const void* buf, size_t n) {
  const auto r = static_cast<ssize_t>(::syscall(SYS_write, fd, buf, n));
  count(fd, r);
  return r;
}

extern "C" ssize_t pwrite64(int fd, const void* buf, size_t n, off_t offset) {
  const auto r = static_cast<ssize_t>(::syscall(SYS_pwrite64, fd, buf, n, offset));
  count(fd, r);
  return r;
}

extern "C" ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset) { return pwrite64(fd, buf, n, offset); }
