// Is a REAPER of a given program folder running, and which process is it?
// Answered from the system's process list (/proc), with a short-lived
// process-wide cache so views can ask often without rescanning each time;
// checks that guard changes always scan afresh.
//
// Thread safety: any thread may call these. The cache mutex is held only to
// copy or replace the cached list, never during a scan; two scans may
// overlap and the later store wins. Nothing here fails: unreadable processes
// are left out.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lvkw_core::detect {

struct ProcessEntry {
  std::filesystem::path exe;  // as the system reports it, " (deleted)" included
  std::uint32_t pid = 0;
  friend bool operator==(const ProcessEntry&, const ProcessEntry&) = default;
};

struct RunningCheck {
  bool found = false;
  std::uint32_t pid = 0;
  friend bool operator==(const RunningCheck&, const RunningCheck&) = default;
};

using ProcessScanner = std::function<std::vector<ProcessEntry>()>;
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// Every process whose executable path can be read, by ascending id.
std::vector<ProcessEntry> scan_processes();

// A cached process list. The process-wide one scans /proc with the steady
// clock; tests make their own with a fake scanner and clock.
class ProcessCache {
 public:
  ProcessCache(ProcessScanner scan, MonotonicClock now);

  // The cached list when it is younger than max_age_seconds whole seconds,
  // else a fresh scan that then replaces the cache. 0 always scans.
  std::vector<ProcessEntry> get(std::uint64_t max_age_seconds);

  // Forgets the cached list, so the next get scans whatever its age limit.
  void clear();

 private:
  struct Snapshot {
    std::chrono::steady_clock::time_point at;
    std::vector<ProcessEntry> list;
  };
  ProcessScanner scan_;
  MonotonicClock now_;
  std::mutex mu_;
  std::optional<Snapshot> cached_;  // guarded by mu_
};

ProcessCache& process_cache();

// process_cache().get(max_age_seconds).
std::vector<ProcessEntry> process_exes(std::uint64_t max_age_seconds);

// A path as text for prefix comparison: verbatim prefix stripped, invalid
// UTF-8 replaced, trailing "/" and "\" removed, then one " (deleted)" suffix.
std::string normalize_for_compare(const std::filesystem::path& p);

// The first process running "reaper" (or "reaper.exe") from the program
// folder or below it; else the first other process from there.
RunningCheck find_running(const std::vector<ProcessEntry>& processes, const std::filesystem::path& program_dir);

// Always a fresh scan; used before anything changes an installation.
RunningCheck reaper_running(const std::filesystem::path& program_dir);
RunningCheck reaper_running(const std::filesystem::path& program_dir, ProcessCache& cache);

// Reuses a scan younger than 3 seconds; used by views.
RunningCheck reaper_running_recent(const std::filesystem::path& program_dir);
RunningCheck reaper_running_recent(const std::filesystem::path& program_dir, ProcessCache& cache);

}  // namespace lvkw_core::detect
