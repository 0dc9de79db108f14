// Kills a plan run at points of its steps (through lvkw_run_plan; a sample
// of them, see sweep_sample.hpp, or every one with LVKW_SWEEP=all) and
// checks what it leaves: a journal that reads and lists exactly the changes
// that may have happened, and targets that hold their old or new content.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/exec/exec.hpp"
#include "core/exec/journals.hpp"
#include "core/manager/store.hpp"
#include "core/net/net.hpp"
#include "core/plan/journal.hpp"
#include "core/reaper_install/folders.hpp"
#include "core/registry/registry.hpp"
#include "core/util/json.hpp"
#include "tests/support/components.hpp"
#include "tests/support/reaper_archive.hpp"
#include "tests/support/studio.hpp"
#include "tests/support/sweep_sample.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/traced_run.hpp"
#include "tests/support/tree_snapshot.hpp"

namespace lvkw_core::exec {
namespace {

namespace fs = std::filesystem;
using namespace plan;
using util::json::Json;

// Waits for the harness; the exit code, or -signal when it was killed.
int run_harness(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string exe = LVKW_RUN_PLAN;
  argv.push_back(exe.data());
  std::vector<std::string> copies = args;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return 255;
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return WEXITSTATUS(status);
}

// One target: its content before the run (none: absent) and after its step.
struct Target {
  std::string rel;
  std::optional<std::string> old_content;
  std::optional<std::string> new_content;
  std::size_t step;  // the step that changes it
};

const std::vector<std::string> kKillPoints = {"report", "before-journal", "before-change", "after-change"};

// One kill position: a step and a point in it.
struct KillAt {
  std::size_t step;
  std::string point;
};

// The kill positions a sweep over `steps` tries: a sample (every step
// kind's first and last position among them), or all with LVKW_SWEEP=all.
std::vector<KillAt> kill_positions(const std::string& sweep, const std::vector<Step>& steps) {
  std::vector<KillAt> all;
  std::vector<std::string> kinds;
  for (std::size_t k = 0; k < steps.size(); ++k) {
    for (const auto& point : kKillPoints) {
      all.push_back({k, point});
      kinds.emplace_back(steps[k].op());
    }
  }
  std::vector<KillAt> chosen;
  for (std::size_t i : lvkw_test::sweep_positions(sweep, all.size(), lvkw_test::kind_ends(kinds))) {
    chosen.push_back(all[i]);
  }
  return chosen;
}

const std::string kA = "-- a 2.0\n";
const std::string kB = "-- b 2.0\n";

const std::vector<Target> kTargets = {
    {"Scripts/a.lua", std::nullopt, kA, 2},
    {"Scripts/b.lua", "-- b 1.0\n", kB, 3},
    {"Effects/c.jsfx", "desc: c\n", std::nullopt, 4},
};

Step download_lua(std::string name, const std::string& body) {
  return Download{.url = "https://files.example/" + name + ".lua",
                  .sha256 = net::sha256_hex(body),
                  .stage = name,
                  .size_hint = std::nullopt};
}

std::vector<Step> plan_steps() {
  return {
      download_lua("a", kA),
      download_lua("b", kB),
      PlaceFile{.stage = "a", .target = "Scripts/a.lua", .sha256 = net::sha256_hex(kA)},
      PlaceFile{.stage = "b", .target = "Scripts/b.lua", .sha256 = ""},
      RemoveFile{.target = "Effects/c.jsfx"},
  };
}

struct HarnessRun {
  lvkw_test::TempDir tmp;
  fs::path res = tmp / "res";
  fs::path plan_file = tmp / "plan.json";

  HarnessRun() {
    Json steps = Json::array();
    for (const auto& s : plan_steps()) steps.push_back(to_json(s));
    tmp.write("plan.json", util::json::pretty(Json{{"title", "Harness"}, {"steps", steps}}));
    tmp.write("install.json", manager::install_to_json(lvkw_test::install_at(res)).value().dump());
    tmp.write("downloads/a.lua", kA);
    tmp.write("downloads/b.lua", kB);
    for (const auto& t : kTargets) {
      if (t.old_content) tmp.write(fs::path("res") / t.rel, *t.old_content);
    }
  }

  int run(const std::string& kill) {
    std::vector<std::string> args = {"run", plan_file.string(), (tmp / "install.json").string(),
                                     (tmp / "downloads").string()};
    if (!kill.empty()) {
      args.push_back("--kill");
      args.push_back(kill);
    }
    return run_harness(args);
  }

  std::optional<Journal> journal() const {
    // As the listing reads it: with the record log of a run that was killed.
    const std::string id = lvkw_test::read_file(tmp / "plan.json.run-id");
    auto j = read_journal(res, id);
    if (!j) return std::nullopt;
    return *j;
  }

  std::optional<std::string> content(const std::string& rel) const {
    if (!fs::exists(res / rel)) return std::nullopt;
    return lvkw_test::read_file(res / rel);
  }
};

TEST(HarnessTest, RunsAPlanToTheEnd) {
  HarnessRun s;
  ASSERT_EQ(s.run(""), 0);
  EXPECT_EQ(lvkw_test::read_file(s.tmp / "plan.json.result"), "ok");
  const auto journal = s.journal();
  ASSERT_TRUE(journal);
  EXPECT_TRUE(journal->complete);
  EXPECT_EQ(journal->applied.size(), 3u);
  for (const auto& t : kTargets) EXPECT_EQ(s.content(t.rel), t.new_content) << t.rel;
}

TEST(HarnessTest, KilledAtEveryPointOfEveryStep) {
  const auto steps = plan_steps();
  SCOPED_TRACE(lvkw_test::sweep_seed_note());
  for (const auto& [k, point] : kill_positions("harness kill", steps)) {
    SCOPED_TRACE(std::to_string(k) + ":" + point);
    HarnessRun s;
    const int code = s.run(std::to_string(k) + ":" + point);
    const bool journalled = !steps[k].is_staging();
    // Staging steps never reach the journal's points: the run goes on.
    const bool fires = point == "report" || point == "after-change" || journalled;
    if (!fires) {
      EXPECT_EQ(code, 0);
      continue;
    }
    ASSERT_EQ(code, -SIGKILL);

    const auto journal = s.journal();
    ASSERT_TRUE(journal) << "the journal must read after a kill";
    EXPECT_FALSE(journal->complete);
    const bool listed = journalled && (point == "before-change" || point == "after-change");
    std::vector<Step> expected;
    for (std::size_t i = 0; i < k; ++i) {
      if (!steps[i].is_staging()) expected.push_back(steps[i]);
    }
    if (listed) expected.push_back(steps[k]);
    std::vector<Step> seen;
    for (const auto& a : journal->applied) seen.push_back(a.step);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(journal->undone, journal->applied.empty());

    const bool changed = point == "after-change";
    for (const auto& t : kTargets) {
      const bool is_new = t.step < k || (t.step == k && changed);
      EXPECT_EQ(s.content(t.rel), is_new ? t.new_content : t.old_content) << t.rel;
    }
  }
}

// The studio installation run through the harness, killed, then undone by a
// fresh process.
struct StudioRun {
  lvkw_test::TempDir tmp;
  model::Install install = lvkw_test::make_studio(tmp / "res");
  lvkw_test::StudioPicture start = lvkw_test::studio_picture(install.resource_dir);
  fs::path plan_file = tmp / "plan.json";
  std::string install_file = (tmp / "install.json").string();

  StudioRun() {
    Json steps = Json::array();
    for (const auto& s : lvkw_test::studio_plan()) steps.push_back(to_json(s));
    tmp.write("plan.json", util::json::pretty(Json{{"title", "Studio"}, {"steps", steps}}));
    tmp.write("install.json", manager::install_to_json(install).value().dump());
    tmp.write("downloads/new.lua", "-- new version\n");
  }

  int run(const std::string& kill) {
    return run_harness({"run", plan_file.string(), install_file, (tmp / "downloads").string(), "--kill", kill});
  }
  int undo(std::optional<std::size_t> kill_after = std::nullopt) {
    std::vector<std::string> args = {"undo", install_file};
    if (kill_after) {
      args.push_back("--kill-after");
      args.push_back(std::to_string(*kill_after));
    }
    return run_harness(args);
  }
  lvkw_test::StudioPicture picture() const { return lvkw_test::studio_picture(install.resource_dir); }
};

TEST(HarnessTest, KilledRunsAreUndoneByAFreshProcess) {
  SCOPED_TRACE(lvkw_test::sweep_seed_note());
  for (const auto& [k, point] : kill_positions("harness kill and undo", lvkw_test::studio_plan())) {
    SCOPED_TRACE(std::to_string(k) + ":" + point);
    StudioRun s;
    (void)s.run(std::to_string(k) + ":" + point);
    const int code = s.undo();
    EXPECT_TRUE(code == 0 || code == 1) << code;
    const std::string result = lvkw_test::read_file(s.tmp / "install.json.result");
    EXPECT_TRUE(result.starts_with("ok {\"reverted\":") || result == "nothing to undo") << result;
    EXPECT_EQ(result.find("skipped\":[]") == std::string::npos, result.starts_with("nothing")) << result;
    EXPECT_EQ(s.picture(), s.start);
  }
}

TEST(HarnessTest, AnUndoKilledMidwayIsFinishedByTheNextOne) {
  const std::size_t journalled = 12;  // the studio plan but its download
  for (std::size_t n = 1; n < journalled; n += 2) {
    SCOPED_TRACE(n);
    StudioRun s;
    ASSERT_EQ(run_harness({"run", s.plan_file.string(), s.install_file, (s.tmp / "downloads").string()}), 0);
    ASSERT_EQ(s.undo(n), -SIGKILL);
    ASSERT_EQ(s.undo(), 0);
    EXPECT_EQ(lvkw_test::read_file(s.tmp / "install.json.result"),
              "ok {\"reverted\":" + std::to_string(journalled) + ",\"skipped\":[]}");
    EXPECT_EQ(s.picture(), s.start);
  }
}

// A run killed inside its registry transaction leaves a "-journal" beside
// ReaPack's database: after a change of the open batch (pages still in
// memory, a header of zeros) or inside the commit, once the database pages
// are written and before the journal goes (a hot journal SQLite must roll
// back). A fresh undo gives the start state back in one pass.
TEST(HarnessTest, AKillInsideARegistryTransactionIsUndoneInOnePass) {
  const std::string magic = "\xd9\xd5\x05\xf9\x20\xa1\x63\xd7";
  for (const bool in_commit : {false, true}) {
    SCOPED_TRACE(in_commit ? "in the commit" : "after a change");
    StudioRun s;
    const fs::path left = registry::Registry::db_path(s.install.resource_dir).string() + "-journal";
    const std::vector<std::string> args = {LVKW_RUN_PLAN, "run", s.plan_file.string(), s.install_file,
                                           (s.tmp / "downloads").string()};
    if (in_commit) {
      // On entry to the unlink of the journal, found in a run traced apart.
      StudioRun traced;
      const std::string trace = (traced.tmp / "trace.txt").string();
      const std::vector<std::string> traced_args = {LVKW_RUN_PLAN, "run", traced.plan_file.string(),
                                                    traced.install_file, (traced.tmp / "downloads").string()};
      ASSERT_EQ(lvkw_test::run_traced({"unlink", "unlinkat"}, trace, traced_args).code, 0);
      std::optional<lvkw_test::TracedCall> drop;
      for (const auto& call : lvkw_test::read_trace(lvkw_test::read_file(trace))) {
        if (call.args.find("registry.db-journal\"") != std::string::npos) drop = call;
      }
      ASSERT_TRUE(drop);
      ASSERT_EQ(lvkw_test::run_killed(drop->name, drop->n, args).code, -SIGKILL);
      ASSERT_TRUE(fs::is_regular_file(left));
      EXPECT_EQ(lvkw_test::read_file(left).substr(0, magic.size()), magic);
    } else {
      // Step 9 removes an entry after step 8 changed another, in one batch.
      ASSERT_EQ(s.run("9:after-change"), -SIGKILL);
      ASSERT_TRUE(fs::is_regular_file(left));
    }
    ASSERT_EQ(s.undo(), 0) << lvkw_test::read_file(s.tmp / "install.json.result");
    EXPECT_EQ(lvkw_test::read_file(s.tmp / "install.json.result"),
              fmt::format("ok {{\"reverted\":{},\"skipped\":[]}}", in_commit ? 12 : 9));
    EXPECT_EQ(s.picture(), s.start);
    const auto journals = list_journals(s.install);
    ASSERT_FALSE(journals.empty());
    EXPECT_TRUE(journals.front().undone);
  }
}

// A reversible REAPER installation (snapshot, then the installer) run
// through the harness, killed at one moment, then undone by a fresh process.
struct InstallerRun {
  lvkw_test::TempDir tmp;
  fs::path res = tmp / "res";
  fs::path target;
  fs::path plan_file = tmp / "plan.json";
  std::string install_file = (tmp / "install.json").string();
  lvkw_test::TreeSnapshot start;

  explicit InstallerRun(const std::string& rel) : target(tmp / rel) {
    fs::create_directories(res);
    lvkw_test::old_reaper(target);
    start = lvkw_test::tree_snapshot(target);
    const fs::path archive = lvkw_test::reaper_archive(tmp / "downloads/reaper.tar.xz");
    const std::vector<Step> steps = {
        Download{.url = "https://files.example/reaper.tar.xz",
                 .sha256 = net::sha256_hex(lvkw_test::read_file(archive)),
                 .stage = "reaper.tar.xz",
                 .size_hint = std::nullopt},
        BackupProgramDir{.dir = target.string()},
        RunReaperInstaller{.stage = "reaper.tar.xz", .portable = false, .target_dir = target.string(), .reversible = true},
    };
    Json list = Json::array();
    for (const auto& step : steps) list.push_back(to_json(step));
    tmp.write("plan.json", util::json::pretty(Json{{"title", "REAPER"}, {"steps", list}}));
    tmp.write("install.json", manager::install_to_json(lvkw_test::install_at(res, target)).value().dump());
  }

  int run(const std::string& kill) {
    return run_harness({"run", plan_file.string(), install_file, (tmp / "downloads").string(), "--kill", kill});
  }
  int undo() { return run_harness({"undo", install_file}); }
  std::string undo_result() const { return lvkw_test::read_file(tmp / "install.json.result"); }
  fs::path sibling() const { return reaper_install::sibling_suffixed(target); }
};

TEST(HarnessTest, AKilledReaperSwapIsUndoneExactly) {
  // The installer is step 2; the snapshot is step 1.
  for (const std::string point : {"before-change", "in-copy", "before-rejournal", "after-rejournal", "after-change"}) {
    SCOPED_TRACE(point);
    InstallerRun s("opt/REAPER");
    ASSERT_EQ(s.run("2:" + point), -SIGKILL);
    if (point != "before-change") {
      EXPECT_NE(lvkw_test::tree_snapshot(s.target), s.start);
    }
    ASSERT_EQ(s.undo(), 0) << s.undo_result();
    EXPECT_EQ(s.undo_result(), "ok {\"reverted\":2,\"skipped\":[]}");
    EXPECT_EQ(lvkw_test::tree_snapshot(s.target), s.start);
    // Between the comparison and the end of the step the previous folder
    // still lies beside the new one: a leftover the next installation keeps
    // aside, never a loss.
    if (point == "after-rejournal") {
      EXPECT_EQ(lvkw_test::tree_snapshot(s.sibling()), s.start);
    } else {
      EXPECT_FALSE(fs::exists(s.sibling()));
    }
  }
}

TEST(HarnessTest, AKillInsideAnInPlaceCopyIsLeftAlone) {
  // REAPER in the home folder is filled in place, never swapped.
  InstallerRun s("home");
  ASSERT_EQ(s.run("2:in-copy"), -SIGKILL);
  ASSERT_EQ(s.undo(), 0) << s.undo_result();
  EXPECT_EQ(s.undo_result(), "ok {\"reverted\":1,\"skipped\":[\"Run REAPER installer\"]}");
  EXPECT_FALSE(fs::exists(s.sibling()));
}

}  // namespace
}  // namespace lvkw_core::exec
