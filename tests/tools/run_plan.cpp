// lvkw_run_plan: runs one plan against one installation in a process of its
// own, so that tests can kill a run at a chosen point and look at what it
// left on disk.
//
//   lvkw_run_plan run <plan.json> <install.json> <downloads-folder> [--kill K:POINT]
//   lvkw_run_plan undo <install.json> [--kill-after N]
//
// plan.json holds "title" and "steps"; install.json is one stored
// installation. Each download step's address is served from the file of the
// downloads folder named like the address's last part (through the fake
// fetcher; the run's own checksum and size checks apply). With --kill the
// process sends itself SIGKILL at step K (counted from 0), at POINT:
//   report          its progress report
//   before-journal  its undo record made, the journal not yet written
//   before-change   the journal written, the change not yet made
//   after-change    the change made, nothing written since
//   in-copy         a REAPER installer step: the first file of its direct
//                   copy written
//   before-rejournal, after-rejournal
//                   a step that journals a second record (a reversible
//                   REAPER installer): just before or after that write
// Reports go only to files beside plan.json: "<plan.json>.run-id" as soon as
// the run has its id, "<plan.json>.result" ("ok" or the error's message) at
// the end. `undo` undoes the newest trusted undoable journal of the
// installation; with --kill-after the process sends itself SIGKILL once N
// records are handled; "<install.json>.result" gets "ok" and the report's
// JSON, or the error's message. Exit code 0: the run finished; 1: it ended with an error; 2: bad
// arguments or input.
//
// For tests that trace the process's system calls, each run marks its
// moments with an access() of a relative name that never exists:
// "lvkw-mark:report:K" at step K's report, "lvkw-mark:journalled:K" once the
// journal lists step K, "lvkw-mark:changed:K" once step K's change is made,
// and "lvkw-mark:rejournalled:K" once a step's second record is written.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/exec/files.hpp"
#include "core/exec/installer_step.hpp"
#include "core/exec/journals.hpp"
#include "core/exec/label.hpp"
#include "core/exec/pending.hpp"
#include "core/exec/run.hpp"
#include "core/exec/undo.hpp"
#include "core/manager/store.hpp"
#include "core/plan/plan.hpp"
#include "core/util/json.hpp"
#include "tests/support/fake_fetcher.hpp"

namespace {

namespace fs = std::filesystem;
namespace exec = lvkw_core::exec;
namespace plan = lvkw_core::plan;
using lvkw_core::util::json::Json;

enum class Point { Report, BeforeJournal, BeforeChange, AfterChange, InCopy, BeforeRejournal, AfterRejournal };

constexpr std::pair<std::string_view, Point> kPointNames[] = {
    {"report", Point::Report},
    {"before-journal", Point::BeforeJournal},
    {"before-change", Point::BeforeChange},
    {"after-change", Point::AfterChange},
    {"in-copy", Point::InCopy},
    {"before-rejournal", Point::BeforeRejournal},
    {"after-rejournal", Point::AfterRejournal},
};

struct Kill {
  std::size_t step = 0;
  Point point = Point::Report;
};

int usage(const char* why) {
  std::fprintf(stderr, "lvkw_run_plan: %s\nusage: lvkw_run_plan run <plan.json> <install.json> <downloads-folder> "
                       "[--kill K:report|before-journal|before-change|after-change|in-copy|before-rejournal|after-rejournal]\n",
               why);
  return 2;
}

std::optional<Kill> parse_kill(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  Kill kill;
  const auto digits = text.substr(0, colon);
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), kill.step);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  const auto point = text.substr(colon + 1);
  const auto named = std::find_if(std::begin(kPointNames), std::end(kPointNames),
                                  [&](const auto& entry) { return entry.first == point; });
  if (named == std::end(kPointNames)) return std::nullopt;
  kill.point = named->second;
  return kill;
}

std::optional<Json> read_json(const fs::path& file) {
  auto bytes = exec::read(file);
  if (!bytes) return std::nullopt;
  auto value = lvkw_core::util::json::parse(*bytes);
  if (!value) return std::nullopt;
  return std::move(*value);
}

void die() { ::kill(::getpid(), SIGKILL); }

// The result, also sent on the socket in LVKW_RESULT_FD when a test gives
// one: on a full disk the file cannot be written.
void finish(const fs::path& file, const std::string& text) {
  (void)exec::write_atomic(file, text);
  if (const char* fd = std::getenv("LVKW_RESULT_FD")) (void)::send(std::atoi(fd), text.data(), text.size(), 0);
}

void mark(const char* what, std::size_t step) {
  const std::string name = "lvkw-mark:" + std::string(what) + ":" + std::to_string(step);
  (void)::access(name.c_str(), F_OK);
}

int undo_main(int argc, char** argv) {
  if (argc != 3 && argc != 5) return usage("wrong number of arguments");
  std::optional<std::size_t> kill_after;
  if (argc == 5) {
    const std::string_view digits = argv[4];
    std::size_t n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (std::string_view(argv[3]) != "--kill-after" || ec != std::errc() || end != digits.data() + digits.size()) {
      return usage("bad --kill-after value");
    }
    kill_after = n;
  }
  const auto install_json = read_json(argv[2]);
  if (!install_json) return usage("install.json does not read");
  auto install = lvkw_core::manager::install_from_json(*install_json);
  if (!install) return usage(install.error().message().c_str());
  fs::path result_file = argv[2];
  result_file += ".result";

  auto journals = exec::list_journals(*install);
  const plan::Journal* offered = exec::undoable_journal(journals);
  if (!offered) {
    finish(result_file, "nothing to undo");
    return 1;
  }
  plan::Journal newest = *offered;
  auto report = exec::undo(newest, *install, [&](std::size_t handled, std::size_t) {
    if (kill_after && handled == *kill_after) die();
  });
  finish(result_file, report ? "ok " + lvkw_core::util::json::compact(exec::to_json(*report))
                              : report.error().message());
  return report ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "undo") return undo_main(argc, argv);
  if (argc != 5 && argc != 7) return usage("wrong number of arguments");
  if (std::string_view(argv[1]) != "run") return usage("unknown command");
  const fs::path plan_file = argv[2];
  std::optional<Kill> kill;
  if (argc == 7) {
    if (std::string_view(argv[5]) != "--kill") return usage("unknown option");
    kill = parse_kill(argv[6]);
    if (!kill) return usage("bad --kill value");
  }

  const auto plan_json = read_json(plan_file);
  if (!plan_json || !plan_json->is_object() || !plan_json->contains("title") || !plan_json->contains("steps") ||
      !(*plan_json)["title"].is_string() || !(*plan_json)["steps"].is_array()) {
    return usage("plan.json needs a text \"title\" and a list \"steps\"");
  }
  const auto install_json = read_json(argv[3]);
  if (!install_json) return usage("install.json does not read");
  auto install = lvkw_core::manager::install_from_json(*install_json);
  if (!install) return usage(install.error().message().c_str());

  plan::Plan the_plan(install->id, (*plan_json)["title"].get<std::string>());
  for (const Json& step_json : (*plan_json)["steps"]) {
    auto step = plan::Step::from_json(step_json);
    if (!step) return usage(step.error().message().c_str());
    the_plan.steps.push_back(std::move(*step));
  }

  lvkw_test::FakeFetcher fetcher;
  for (const plan::Step& step : the_plan.steps) {
    const auto* download = step.as<plan::Download>();
    if (!download) continue;
    const std::string name = fs::path(download->url).filename().string();
    if (auto body = exec::read(fs::path(argv[4]) / name)) fetcher.serve(download->url, std::move(*body));
  }

  fs::path id_file = plan_file;
  id_file += ".run-id";
  fs::path result_file = plan_file;
  result_file += ".result";

  std::optional<std::size_t> current;  // the step being applied
  const auto at = [&](Point point) { return kill && current == kill->step && kill->point == point; };
  exec::RunSeams seams;
  seams.apply = [&](const plan::Step& step, const lvkw_core::model::Install& inst, const lvkw_core::net::Fetcher& fetch,
                    const fs::path& stage, const fs::path& backup, exec::RunMap& run_map,
                    const exec::WriteAhead& write_ahead, exec::PendingWrites* pending,
                    const std::atomic<bool>* cancel) {
    std::size_t calls = 0;
    const exec::WriteAhead watched = [&](const plan::UndoInfo& undo) -> lvkw_core::Result<void> {
      const bool first = ++calls == 1;
      if (at(first ? Point::BeforeJournal : Point::BeforeRejournal)) die();
      auto written = write_ahead(undo);
      if (written && current) mark(first ? "journalled" : "rejournalled", *current);
      if (written && at(first ? Point::BeforeChange : Point::AfterRejournal)) die();
      return written;
    };
    if (const auto* installer = step.as<plan::RunReaperInstaller>()) {
      lvkw_core::reaper_install::Seams installer_seams;
      installer_seams.copied = [&](const fs::path&) {
        if (at(Point::InCopy)) die();
      };
      auto undo = exec::apply_run_reaper_installer(*installer, stage, backup, watched, installer_seams, cancel);
      if (undo && current) mark("changed", *current);
      if (at(Point::AfterChange)) die();
      return undo;
    }
    auto undo = exec::apply(step, inst, fetch, stage, backup, run_map, watched, pending, cancel);
    if (undo && current) mark("changed", *current);
    if (at(Point::AfterChange)) die();
    return undo;
  };

  const auto progress = [&](const exec::Progress& p) {
    // Step reports only; the prefetch's count reports carry index 0 too.
    if (p.index >= the_plan.steps.size() || p.label != exec::label(the_plan.steps[p.index])) return;
    current = p.index;
    mark("report", p.index);
    if (at(Point::Report)) die();
  };
  const auto on_id = [&](std::string_view id) { (void)exec::write_atomic(id_file, id); };

  auto journal = exec::execute_with(seams, the_plan, *install, fetcher, progress, on_id, 10, nullptr);
  finish(result_file, journal ? std::string("ok") : journal.error().message());
  return journal ? 0 : 1;
}
