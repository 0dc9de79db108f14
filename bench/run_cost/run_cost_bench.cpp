// lvkw_run_cost_bench: what applying and undoing "install everything" costs.
//
// Builds the install plan of the first N script packages of the real ReaTeam
// Scripts index (N = 100, 400 and all; LVKW_RUN_COUNTS="n,n,..." chooses
// others), applies it to an empty installation in a temporary folder through
// a local fetcher that serves about 2 KB per file, then undoes it, and prints
// per N: steps, bytes written by the process (/proc/self/io write_bytes, and
// wchar), the bytes by file kind, the journal's final size, run time and undo
// time. Prints figures; never fails on a number.
#include <stdlib.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_util.hpp"
#include "bench/real_catalog.hpp"
#include "bench/run_cost/write_tally.hpp"
#include "core/exec/exec.hpp"
#include "core/exec/journals.hpp"
#include "core/exec/run.hpp"
#include "core/exec/undo.hpp"
#include "core/planner/planner.hpp"

#include <fmt/format.h>

namespace {

namespace fs = std::filesystem;
using namespace lvkw_core;
using Clock = std::chrono::steady_clock;

// Every address answers with about 2 KB of its own text.
class LocalFetcher final : public net::Fetcher {
 public:
  Result<std::string> get(std::string_view url, std::uint64_t) const override {
    std::string body = "-- served for " + std::string(url) + "\n";
    while (body.size() < 2048) body += "-- padding line of a script served by the local fetcher\n";
    return body;
  }
  Result<std::string> get_watched(std::string_view url, std::uint64_t max_bytes,
                                  const std::atomic<bool>&) const override {
    return get(url, max_bytes);
  }
};

struct ProcIo {
  std::uint64_t write_bytes = 0;
  std::uint64_t wchar = 0;
};

ProcIo proc_io() {
  std::ifstream in("/proc/self/io");
  ProcIo io;
  std::string key;
  std::uint64_t value = 0;
  while (in >> key >> value) {
    if (key == "write_bytes:") io.write_bytes = value;
    if (key == "wchar:") io.wchar = value;
  }
  return io;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Processor time of this process so far: what a wall time spent waiting on
// the disk does not show.
double cpu_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

std::vector<std::size_t> counts(std::size_t all) {
  std::vector<std::size_t> out;
  std::stringstream in(std::getenv("LVKW_RUN_COUNTS") ? std::getenv("LVKW_RUN_COUNTS") : "");
  for (std::string part; std::getline(in, part, ',');) {
    if (!part.empty()) out.push_back(std::min<std::size_t>(std::stoul(part), all));
  }
  if (out.empty()) out = {std::min<std::size_t>(100, all), std::min<std::size_t>(400, all), all};
  return out;
}

void print_kinds(const char* what, const std::map<std::string, std::uint64_t>& kinds) {
  for (const auto& [kind, bytes] : kinds) std::printf("  %-6s %-22s %12llu B\n", what, kind.c_str(), static_cast<unsigned long long>(bytes));
}

int run_one(const std::vector<model::Component>& components, std::size_t n) {
  lvkw_bench::TempFolder folder((fs::temp_directory_path() / "lvkw-run-cost-XXXXXX").string());
  model::Install install;
  install.id = "standard";
  install.label = "bench";
  install.resource_dir = folder.path / "res";
  fs::create_directories(install.resource_dir);

  std::vector<model::ComponentRow> rows;
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < n; ++i) {
    model::ComponentRow row;
    row.id = components[i].id;
    row.name = row.id;
    row.status = model::Status::NotInstalled;
    rows.push_back(std::move(row));
    ids.push_back(components[i].id);
  }
  // Requirements outside this index (the SWS extension, ...) count as
  // installed already.
  constexpr std::string_view kUnknown = "unknown component: ";
  auto plan = planner::plan_action(planner::PlanInput{.install = install, .components = components, .rows = rows},
                                   planner::Action::Install, ids);
  while (!plan && plan.error().text().starts_with(kUnknown) && rows.size() < n + 100) {
    model::ComponentRow row;
    row.id = plan.error().text().substr(kUnknown.size());
    row.name = row.id;
    row.status = model::Status::UpToDate;
    rows.push_back(std::move(row));
    plan = planner::plan_action(planner::PlanInput{.install = install, .components = components, .rows = rows},
                                planner::Action::Install, ids);
  }
  if (!plan) {
    std::printf("N=%zu: no plan: %s\n", n, plan.error().message().c_str());
    return 1;
  }

  LocalFetcher fetcher;
  const ProcIo before = proc_io();
  lvkw_bench::tally_writes(install.resource_dir);
  auto start = Clock::now();
  const double run_cpu_start = cpu_seconds();
  auto journal = exec::execute(*plan, install, fetcher, [](const exec::Progress&) {}, [](std::string_view) {}, 10, nullptr);
  const double run_s = seconds_since(start);
  const double run_cpu = cpu_seconds() - run_cpu_start;
  const auto run_kinds = lvkw_bench::stop_tally();
  const ProcIo after = proc_io();
  if (!journal) {
    std::printf("N=%zu: run failed: %s\n", n, journal.error().message().c_str());
    return 1;
  }
  std::uint64_t journal_size = 0;
  if (const auto file = exec::journal_file(install.resource_dir, journal->id)) {
    std::error_code ec;
    journal_size = fs::file_size(*file, ec);
  }

  auto listed = exec::list_journals(install);
  const ProcIo undo_before = proc_io();
  lvkw_bench::tally_writes(install.resource_dir);
  start = Clock::now();
  const double undo_cpu_start = cpu_seconds();
  auto report = exec::undo(listed.front(), install);
  const double undo_s = seconds_since(start);
  const double undo_cpu = cpu_seconds() - undo_cpu_start;
  const auto undo_kinds = lvkw_bench::stop_tally();
  const ProcIo undo_after = proc_io();

  std::uint64_t tallied = 0;
  for (const auto& [kind, bytes] : run_kinds) tallied += bytes;
  const auto journal_bytes = run_kinds.contains("journal") ? run_kinds.at("journal") : 0;
  const auto log_bytes = run_kinds.contains("journal log") ? run_kinds.at("journal log") : 0;
  std::printf("N=%zu packages, %zu steps\n", n, plan->steps.size());
  std::printf("  run:  %.2f s (processor %.2f s), write_bytes %llu B, wchar %llu B, counted writes %llu B\n", run_s,
              run_cpu,
              static_cast<unsigned long long>(after.write_bytes - before.write_bytes),
              static_cast<unsigned long long>(after.wchar - before.wchar), static_cast<unsigned long long>(tallied));
  print_kinds("run", run_kinds);
  std::printf("  journal: final %llu B, written over the run %llu B (file) + %llu B (log) = %.2fx its final size\n",
              static_cast<unsigned long long>(journal_size), static_cast<unsigned long long>(journal_bytes),
              static_cast<unsigned long long>(log_bytes),
              journal_size ? static_cast<double>(journal_bytes + log_bytes) / static_cast<double>(journal_size) : 0.0);
  std::printf("  undo: %.2f s (processor %.2f s), %s, write_bytes %llu B, wchar %llu B\n", undo_s, undo_cpu,
              report ? fmt::format("{} reverted, {} left alone", report->reverted, report->skipped.size()).c_str()
                     : report.error().message().c_str(),
              static_cast<unsigned long long>(undo_after.write_bytes - undo_before.write_bytes),
              static_cast<unsigned long long>(undo_after.wchar - undo_before.wchar));
  print_kinds("undo", undo_kinds);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main() {
  std::vector<model::Component> scripts;
  for (auto& c : lvkw_bench::read_index("reateam-scripts-index.xml", lvkw_bench::kScriptsUrl)) {
    if (c.latest(false) && !c.latest(false)->artifacts.empty()) scripts.push_back(std::move(c));
  }
  std::printf("ReaTeam Scripts: %zu packages with a release; write_bytes from /proc/self/io (0 on a tmpfs: then "
              "read wchar)\n",
              scripts.size());
  int status = 0;
  for (std::size_t n : counts(scripts.size())) status |= run_one(scripts, n);
  return status;
}
