/*
 * Lists the numeric entries of /proc, resolves each one's exe link and looks for a path equal to a
 * program folder or below it. The scan passes through ProcessCache, and find_running works on the
 * copy that get returns. The two kinds of check differ only in the age limit they give to get.
 * Folder and executable paths both go through normalize_for_compare, so the prefix test sees text
 * of the same form.
 */
#include "core/detect/running.hpp"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <system_error>

#include "core/detect/detect.hpp"
#include "core/paths.hpp"
#include "core/util/text_case.hpp"
#include "core/util/utf8.hpp"

namespace lvkw_core::detect {
namespace fs = std::filesystem;
namespace {

constexpr std::uint64_t kRecentSeconds = 3;

// The whole name must be digits that fit 32 bits: "123" passes, while "self", "12a" and 4294967296
// give none.
std::optional<std::uint32_t> parse_pid(std::string_view name) {
  std::uint32_t pid = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc() || end != name.data() + name.size() || name.empty()) return std::nullopt;
  return pid;
}

std::optional<fs::path> read_exe(std::uint32_t pid) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string buf(PATH_MAX, '\0');
  for (;;) {
    const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    // readlink cuts a long path silently, so a result that fills the buffer may be incomplete; it
    // is read again with twice the room, up to 1 MiB.
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return fs::path(std::move(buf));
    }
    if (buf.size() >= (1u << 20)) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

bool is_reaper_name(const fs::path& exe) {
  const auto name = paths::last_name(exe);
  if (!name) return false;
  return util::text_case::iequals_ascii(name->native(), "reaper") ||
         util::text_case::iequals_ascii(name->native(), "reaper.exe");
}

}  // namespace

std::vector<ProcessEntry> scan_processes() {
  std::vector<ProcessEntry> out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (const dirent* e = ::readdir(dir)) {
    const auto pid = parse_pid(e->d_name);
    if (!pid) continue;
    // A process may end between the listing and the read; it is simply left out.
    if (auto exe = read_exe(*pid)) out.push_back({std::move(*exe), *pid});
  }
  ::closedir(dir);
  // readdir promises no order; sorting makes the first match in find_running the one with the
  // lowest pid.
  std::sort(out.begin(), out.end(), [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
  return out;
}

ProcessCache::ProcessCache(ProcessScanner scan, MonotonicClock now) : scan_(std::move(scan)), now_(std::move(now)) {}

std::vector<ProcessEntry> ProcessCache::get(std::uint64_t max_age_seconds) {
  {
    std::lock_guard lock(mu_);
    if (cached_) {
      // The cast drops fractions: a list 2.9 seconds old counts as 2 and still passes a limit of
      // 3.
      const auto age = std::chrono::duration_cast<std::chrono::seconds>(now_() - cached_->at).count();
      if (age >= 0 && static_cast<std::uint64_t>(age) < max_age_seconds) return cached_->list;
    }
  }
  // The scan runs unlocked; a concurrent scan may store after this one.
  std::vector<ProcessEntry> fresh = scan_();
  // Stamped after the scan, so its duration does not count towards the age.
  Snapshot snap{now_(), fresh};
  {
    std::lock_guard lock(mu_);
    cached_ = std::move(snap);
  }
  return fresh;
}

void ProcessCache::clear() {
  std::lock_guard lock(mu_);
  cached_.reset();
}

ProcessCache& process_cache() {
  static ProcessCache cache(scan_processes, [] { return std::chrono::steady_clock::now(); });
  return cache;
}

std::vector<ProcessEntry> process_exes(std::uint64_t max_age_seconds) { return process_cache().get(max_age_seconds); }

std::string normalize_for_compare(const fs::path& p) {
  std::string text = util::utf8::lossy(strip_verbatim(p).native());
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  constexpr std::string_view kDeleted = " (deleted)";
  if (text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
  return text;
}

RunningCheck find_running(const std::vector<ProcessEntry>& processes, const fs::path& program_dir) {
  std::vector<std::string> candidates = {normalize_for_compare(program_dir)};
  std::error_code ec;
  // The exe links hold resolved paths, so a folder given through a symlink matches only in its
  // canonical form.
  const fs::path canon = fs::canonical(program_dir, ec);
  if (!ec) candidates.push_back(normalize_for_compare(canon));

  auto matches = [&](const std::string& exe) {
    for (const auto& c : candidates) {
      // "/" normalizes to empty text, which would otherwise be a prefix of every absolute path.
      if (c.empty()) continue;
      // The "/" test keeps to whole names: "/opt/REAPER" matches "/opt/REAPER/reaper" but not
      // "/opt/REAPER2/reaper".
      if (exe == c || (exe.size() > c.size() && exe.starts_with(c) && exe[c.size()] == '/')) return true;
    }
    return false;
  };

  std::optional<std::uint32_t> first_other;
  for (const auto& proc : processes) {
    if (!matches(normalize_for_compare(proc.exe))) continue;
    if (is_reaper_name(proc.exe)) return {true, proc.pid};
    // Only a fallback; the loop goes on because a later entry may be REAPER itself.
    if (!first_other) first_other = proc.pid;
  }
  if (first_other) return {true, *first_other};
  return {false, 0};
}

RunningCheck reaper_running(const fs::path& program_dir) { return reaper_running(program_dir, process_cache()); }

RunningCheck reaper_running(const fs::path& program_dir, ProcessCache& cache) {
  // The fresh list is also stored, so a following reaper_running_recent on the same cache can
  // reuse it.
  return find_running(cache.get(0), program_dir);
}

RunningCheck reaper_running_recent(const fs::path& program_dir) {
  return reaper_running_recent(program_dir, process_cache());
}

RunningCheck reaper_running_recent(const fs::path& program_dir, ProcessCache& cache) {
  return find_running(cache.get(kRecentSeconds), program_dir);
}

}  // namespace lvkw_core::detect
