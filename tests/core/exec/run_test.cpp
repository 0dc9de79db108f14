/*
 * Runs small plans through execute_with and checks the reports, the journal and the files left
 * after success, cancellation and failure. The fixture's seams catch each journal write and stand
 * between the run and the appliers, so a test can act just before a chosen step or replace how it
 * is applied. A journalled step records its undo data through the write-ahead callback before it
 * changes anything, and most tests check that order. The last tests cover edits that are held in
 * memory and written late.
 */
#include "core/exec/run.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <set>

#include <fmt/format.h>

#include "core/exec/apply.hpp"
#include "core/exec/config_steps.hpp"
#include "core/exec/exec.hpp"
#include "core/exec/journals.hpp"
#include "core/exec/pending.hpp"
#include "tests/support/components.hpp"
#include "tests/support/fake_fetcher.hpp"
#include "tests/support/fake_reaper.hpp"
#include "tests/support/running_reaper.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_core::exec {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace plan;

const std::string kOldText = "old\n";
const std::string kNewText = "new\n";

// The initializers run in the order written, so `name` is read for the address before it is moved
// into the stage field; swapping the two would build the address from a moved-from string.
Step download_of(std::string name, const std::string& body) {
  return Download{.url = "https://files.example/" + name,
                  .sha256 = net::sha256_hex(body),
                  .stage = std::move(name),
                  .size_hint = std::nullopt};
}
Step place_of(std::string stage, std::string target) {
  return PlaceFile{.stage = std::move(stage), .target = std::move(target), .sha256 = ""};
}
Step ini_set(std::string key) {
  return IniSet{.file = "reaper.ini", .section = "REAPER", .key = std::move(key), .value = "1"};
}
// The cheapest journalled step: unless a test asks for the real applier it changes no file, so
// tests use it where just the journal matters.
Step record(std::string id) { return StateRecord{.component_id = std::move(id), .version = "1", .files = {}}; }

// Stand-ins for the kinds this test does not run for real: a journalled one
// journals `none` (a state_record its state_restore) and changes nothing.
Result<UndoInfo> stand_in(const Step& step, const WriteAhead& write_ahead) {
  UndoInfo undo;
  if (const auto* s = step.as<StateRecord>()) undo = StateRestore{.component_id = s->component_id, .previous = {}};
  // Staging steps touch nothing but the stage folder, so they return without a write-ahead and get
  // no journal entry.
  if (step.is_staging()) return undo;
  // A failed write-ahead is handed back as the step's error, as a real applier has to do before it
  // changes anything.
  if (auto written = write_ahead(undo); !written) return std::unexpected(std::move(written.error()));
  return undo;
}

bool is_real(const Step& step) { return step.as<Download>() || step.as<PlaceFile>() || step.as<RemoveFile>(); }

// Holds one resource folder and what its runs leave in memory. The callbacks capture `this`, so
// the fixture has to stay where it was built.
struct RunFixture {
  lvkw_test::TempDir tmp;
  fs::path res = tmp / "res";
  model::Install install = lvkw_test::install_at(res);
  lvkw_test::FakeFetcher fetcher;
  std::vector<Progress> reports;
  std::vector<std::string> ids;
  std::vector<Journal> writes;  // every journal write, in order
  // Called before each step's application with its index.
  std::function<void(std::size_t)> before_apply;
  // Replaces the stand-in for the step of this index.
  std::map<std::size_t, Applier> appliers;
  // A test may set further seams, such as the clock, before it calls run; the constructor fills in
  // the journal hook and the applier.
  RunSeams seams;
  std::atomic<bool> cancel{false};  // the run's cancel flag
  // Index of the step last reported. The apply seam is not given an index, so the hook and the
  // replaced appliers rely on each step being reported before it is applied.
  std::size_t current = 0;

  RunFixture() {
    fs::create_directories(res);
    // Keeps a copy of the journal as it stood at each write, so a test can look at states that a
    // later write replaced.
    seams.journal_written = [this](const Journal& j) { writes.push_back(j); };
    seams.apply = [this](const Step& step, const model::Install& inst, const net::Fetcher& fetch, const fs::path& stage,
                         const fs::path& backup, RunMap& map, const WriteAhead& write_ahead, PendingWrites* pending,
                         const std::atomic<bool>* cancel_flag) -> Result<UndoInfo> {
      // The hook runs first, after the step's report but before any applier, so what it breaks is
      // already broken when the step begins.
      if (before_apply) before_apply(current);
      if (auto it = appliers.find(current); it != appliers.end()) {
        return it->second(step, inst, fetch, stage, backup, map, write_ahead, pending, cancel_flag);
      }
      // The seam's arguments are passed on unchanged; the real applier needs the write-ahead to
      // journal its change and `pending` to hold its edits.
      if (is_real(step)) return apply(step, inst, fetch, stage, backup, map, write_ahead, pending, cancel_flag);
      return stand_in(step, write_ahead);
    };
  }

  Result<Journal> run(const std::vector<Step>& steps, std::uint32_t keep = 10) {
    // The first argument comes back as the journal's install_id and the second as its title.
    Plan plan("standard", "Test plan");
    plan.steps = steps;
    return execute_with(
        seams, plan, install, fetcher,
        [this](const Progress& p) {
          reports.push_back(p);
          current = p.index;
        },
        [this](std::string_view id) { ids.emplace_back(id); }, keep, &cancel);
  }

  fs::path app() const { return res / "LV-Kestrelwarden"; }
  std::optional<Journal> journal_on_disk() const {
    if (ids.empty()) return std::nullopt;
    // As the listing reads it: with the log of a run that did not end.
    auto j = read_journal(res, ids.back());
    if (!j) return std::nullopt;
    // Tests compare this journal as a whole with the one a run returned, so the flag is set to one
    // known value first.
    j->trusted = false;
    return *j;
  }
  // Also false when no run got an id, so it says nothing about a stage folder left by someone
  // else.
  bool stage_exists() const { return !ids.empty() && fs::exists(app() / "stage" / ids.back()); }
};

std::vector<std::string> ops_of(const Journal& j) {
  std::vector<std::string> out;
  for (const auto& a : j.applied) out.emplace_back(a.step.op());
  return out;
}

// With no steps the journal is still written twice, at the start and when complete, and "Done" is
// the sole report, as step 0 of 0.
TEST(RunTest, EmptyPlan) {
  RunFixture f;
  auto journal = f.run({});
  ASSERT_TRUE(journal) << journal.error().message();
  ASSERT_EQ(f.ids.size(), 1u);
  EXPECT_TRUE(is_run_id(f.ids[0]));
  EXPECT_EQ(journal->id, f.ids[0]);
  EXPECT_TRUE(journal->complete);
  EXPECT_FALSE(journal->undone);
  EXPECT_TRUE(journal->applied.empty());
  EXPECT_EQ(journal->install_id, "standard");
  EXPECT_EQ(journal->title, "Test plan");
  EXPECT_EQ(f.reports, (std::vector<Progress>{{"Done", 0, 0}}));
  EXPECT_EQ(f.journal_on_disk(), *journal);
  EXPECT_FALSE(f.stage_exists());
  ASSERT_EQ(f.writes.size(), 2u);
  EXPECT_TRUE(f.writes[0].undone);  // the start: nothing to undo yet
  EXPECT_FALSE(f.writes[0].complete);
}

// download, extract, place_file, place_file, state_record: five reports and
// "Done"; the journal is written at the start, before each of the three
// changes and once complete.
TEST(RunTest, FiveStepPlan) {
  RunFixture f;
  f.fetcher.serve("https://files.example/a.zip", kNewText);
  const fs::path replaced = f.tmp.write("res/Scripts/b.lua", kOldText);
  const std::vector<Step> steps = {download_of("a.zip", kNewText), Extract{.stage = "a.zip", .into = "a"},
                                   place_of("a.zip", "Scripts/a.lua"), place_of("a.zip", "Scripts/b.lua"),
                                   record("pkg:x")};
  auto journal = f.run(steps);
  ASSERT_TRUE(journal) << journal.error().message();

  const std::vector<Progress> expected = {{"Download a.zip", 0, 5},        {"Extract a.zip", 1, 5},
                                          {"Install Scripts/a.lua", 2, 5}, {"Install Scripts/b.lua", 3, 5},
                                          {"Record pkg:x", 4, 5},          {"Done", 5, 5}};
  EXPECT_EQ(f.reports, expected);
  ASSERT_EQ(f.writes.size(), 5u);
  // Entries in each of the five writes: none at the start, then one more before each of the three
  // changes. The last write adds none and marks the run complete.
  const std::vector<std::size_t> applied_counts = {0, 1, 2, 3, 3};
  for (std::size_t w = 0; w < 5; ++w) {
    SCOPED_TRACE(w);
    EXPECT_EQ(f.writes[w].applied.size(), applied_counts[w]);
    // Only the first write says undone, because at that point no change is on record.
    EXPECT_EQ(f.writes[w].undone, w == 0);
    EXPECT_EQ(f.writes[w].complete, w == 4);
  }
  EXPECT_EQ(ops_of(*journal), (std::vector<std::string>{"place_file", "place_file", "state_record"}));
  // "a.lua" did not exist before, so its undo is a deletion, with the checksum of what was
  // installed; "b.lua" replaced a file and gets a backup to restore.
  EXPECT_EQ(journal->applied[0].undo,
            UndoInfo(DeleteNew{.target = "Scripts/a.lua", .installed_sha256 = net::sha256_hex(kNewText)}));
  EXPECT_EQ(journal->applied[1].undo.kind(), "restore_backup");
  EXPECT_EQ(f.journal_on_disk(), *journal);
  EXPECT_EQ(lvkw_test::read_file(replaced), kNewText);
  EXPECT_EQ(lvkw_test::read_file(f.app() / "backup" / f.ids[0] / "files/Scripts/b.lua"), kOldText);
  EXPECT_FALSE(f.stage_exists());
}

// Cancelling before step k: steps before k stay applied and journalled;
// `undone` says whether anything is left to undo.
TEST(RunTest, CancelBeforeEveryStep) {
  // Changes and staging steps alternate, so that a stop can come before and after each sort.
  const std::vector<Step> steps = {download_of("a.zip", kNewText), place_of("a.zip", "Scripts/a.lua"),
                                   Extract{.stage = "a.zip", .into = "a"}, place_of("a.zip", "Scripts/b.lua")};
  // Journalled steps among the first k.
  const std::vector<std::size_t> journalled = {0, 0, 1, 1, 2};
  for (std::size_t k = 0; k <= steps.size(); ++k) {
    SCOPED_TRACE(k);
    RunFixture f;
    f.fetcher.serve("https://files.example/a.zip", kNewText);
    if (k == 0) {
      f.cancel = true;
    } else {
      f.before_apply = [&, k](std::size_t i) {
        // The flag goes up while step k - 1 is about to be applied, so step k is the first that
        // does not start. With k = 2, "a.lua" is still placed and has its entry, and the
        // extraction never begins.
        if (i == k - 1) f.cancel = true;
      };
    }
    auto journal = f.run(steps);
    if (k == steps.size()) {
      ASSERT_TRUE(journal);  // the flag came after the last step
      continue;
    }
    ASSERT_FALSE(journal);
    EXPECT_EQ(journal.error(), Error::cancelled("cancelled"));
    ASSERT_EQ(f.ids.size(), 1u);
    // One report for each step that began, and no "Done" after a cancel.
    EXPECT_EQ(f.reports.size(), k);
    const auto on_disk = f.journal_on_disk();
    ASSERT_TRUE(on_disk);
    EXPECT_EQ(on_disk->applied.size(), journalled[k]);
    // With k = 1 only the download had begun and the journal says undone; from k = 2 on an entry
    // is left, so it must not.
    EXPECT_EQ(on_disk->undone, journalled[k] == 0);
    EXPECT_FALSE(on_disk->complete);
    EXPECT_FALSE(f.stage_exists());
    EXPECT_EQ(fs::exists(f.res / "Scripts/a.lua"), k >= 2);
  }
}

TEST(RunTest, ReaperRunningBeforeTheRun) {
  RunFixture f;
  const auto reaper = lvkw_test::make_fake_reaper(f.tmp / "REAPER", {.portable = true});
  lvkw_test::RunningReaper proc(reaper.program_dir);
  f.install = lvkw_test::install_at(f.res, reaper.program_dir);
  // Read before the run: an unchanged counter shows that the refusal comes before a run id is
  // made.
  const std::uint64_t seq = JOURNAL_SEQ.load();
  auto journal = f.run({place_of("a.zip", "Scripts/a.lua")});
  ASSERT_FALSE(journal);
  EXPECT_EQ(journal.error(), Error::reaper_running(fmt::format("pid {}", proc.pid())));
  EXPECT_EQ(journal.error().message(), fmt::format("REAPER is running (pid {}); close it first", proc.pid()));
  EXPECT_EQ(JOURNAL_SEQ.load(), seq);
  EXPECT_TRUE(f.ids.empty());
  EXPECT_TRUE(f.writes.empty());
  EXPECT_FALSE(fs::exists(f.app()));

  // Without a program folder a running REAPER is nobody's business.
  RunFixture g;
  // The process is still alive here, since `proc` lives to the end of the test; this installation
  // has no program folder to match it with.
  auto other = g.run({record("pkg:x")});
  EXPECT_TRUE(other);
}

// A REAPER started during the run stops it before a kind that edits REAPER's
// files, not before a place_file.
TEST(RunTest, ReaperStartedDuringTheRun) {
  RunFixture f;
  const auto reaper = lvkw_test::make_fake_reaper(f.tmp / "REAPER", {.portable = true});
  f.install = lvkw_test::install_at(f.res, reaper.program_dir);
  f.fetcher.serve("https://files.example/a.zip", kNewText);
  // Declared outside the hook so that the process started at step 0 keeps running until the checks
  // are done.
  std::optional<lvkw_test::RunningReaper> proc;
  f.before_apply = [&](std::size_t i) {
    if (i == 0) proc.emplace(reaper.program_dir);
  };
  auto journal = f.run({download_of("a.zip", kNewText), place_of("a.zip", "Scripts/a.lua"),
                        BackupProgramDir{.dir = reaper.program_dir.string()}, ini_set("splashimage")});
  ASSERT_TRUE(proc);
  ASSERT_FALSE(journal);
  EXPECT_EQ(journal.error(), Error::reaper_running(fmt::format("pid {}", proc->pid())));
  // The check comes before the step's report, so the ini step, the fourth, is not reported either.
  EXPECT_EQ(f.reports.size(), 3u);
  const auto on_disk = f.journal_on_disk();
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(ops_of(*on_disk), (std::vector<std::string>{"place_file", "backup_program_dir"}));
  EXPECT_EQ(on_disk->applied[1].undo, UndoInfo(UndoNone{}));
  EXPECT_FALSE(on_disk->undone);
  EXPECT_FALSE(f.stage_exists());
}

// A change that fails takes its entry out again; the run stops with its
// error unchanged.
TEST(RunTest, AFailedChangeLeavesNoEntry) {
  RunFixture f;
  const Error failure = Error::registry("read-only");
  f.appliers[1] = [&](const Step&, const model::Install&, const net::Fetcher&, const fs::path&, const fs::path&,
                      RunMap&, const WriteAhead& write_ahead, PendingWrites*,
                      const std::atomic<bool>*) -> Result<UndoInfo> {
    // Writes its entry first and then fails, like a change that breaks off after it was
    // journalled.
    if (auto w = write_ahead(UndoNone{}); !w) return std::unexpected(w.error());
    return std::unexpected(failure);
  };
  auto journal = f.run({record("pkg:a"), record("pkg:b"), record("pkg:c")});
  ASSERT_FALSE(journal);
  EXPECT_EQ(journal.error(), failure);
  ASSERT_EQ(f.writes.size(), 4u);  // start, a, b written ahead, the stop
  // This write holds both "pkg:a" and "pkg:b"; the one that follows the failure takes "pkg:b" out
  // again, so an undo would not try to reverse a change that did not happen.
  EXPECT_EQ(f.writes[2].applied.size(), 2u);
  const auto on_disk = f.journal_on_disk();
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(on_disk->applied.size(), 1u);
  EXPECT_EQ(std::get<StateRestore>(on_disk->applied[0].undo.data).component_id, "pkg:a");
  EXPECT_FALSE(on_disk->undone);
  EXPECT_FALSE(f.stage_exists());

  // The same failure as the first journalled step: nothing left to undo.
  RunFixture g;
  g.appliers[0] = f.appliers[1];
  ASSERT_FALSE(g.run({record("pkg:a")}));
  // Taking the entry out leaves the list empty, and the journal goes back to undone as it was at
  // the start.
  EXPECT_TRUE(g.journal_on_disk()->undone);
}

// A record corrected after the change replaces the one written ahead.
TEST(RunTest, ACorrectedRecordIsWrittenAgain) {
  RunFixture f;
  // The two records differ in `written` alone, standing for a value that is known only after the
  // change.
  const UndoInfo first = RemoteRemove{.name = "R", .previous = std::nullopt, .written = ""};
  const UndoInfo final_record = RemoteRemove{.name = "R", .previous = std::nullopt, .written = "R|https://x|1"};
  f.appliers[0] = [&](const Step&, const model::Install&, const net::Fetcher&, const fs::path&, const fs::path&,
                      RunMap&, const WriteAhead& write_ahead, PendingWrites*,
                      const std::atomic<bool>*) -> Result<UndoInfo> {
    if (auto w = write_ahead(first); !w) return std::unexpected(w.error());
    return final_record;
  };
  auto journal = f.run({ReapackRemote{.name = "R", .url = "https://x"}});
  ASSERT_TRUE(journal);
  // The start, the write-ahead, the corrected record and the completion. An applier that returns
  // the record it wrote ahead would cause three.
  ASSERT_EQ(f.writes.size(), 4u);
  EXPECT_EQ(f.writes[1].applied.back().undo, first);
  EXPECT_EQ(f.writes[2].applied.back().undo, final_record);
  EXPECT_EQ(journal->applied.back().undo, final_record);
}

// Turns the journal file into a folder with content, so its next write fails.
void block_journal(const RunFixture& f) {
  // Needs a run that already has its id, so call it from a hook or an applier, not before run. The
  // file has to go first, because no folder can be made under its name while it stands.
  const fs::path file = *journal_file(f.res, f.ids.back());
  fs::remove(file);
  fs::create_directories(file / "blocked");
}

// Turns the run's record log into a folder, so its next append fails.
void block_log(const RunFixture& f) {
  const fs::path file = *journal_log_file(f.res, f.ids.back());
  fs::remove(file);
  fs::create_directories(file / "blocked");
}

// A write-ahead that fails ends the run before the change, with nothing
// written after it and the stage folder left.
TEST(RunTest, AFailedWriteAheadChangesNothing) {
  RunFixture f;
  f.fetcher.serve("https://files.example/a.zip", kNewText);
  const fs::path target = f.tmp.write("res/Scripts/b.lua", kOldText);
  f.before_apply = [&](std::size_t i) {
    // The log breaks after step 2 was reported and before it writes ahead. Step 1 already has its
    // entry, while step 2 must fail without touching "b.lua".
    if (i == 2) block_log(f);
  };
  auto journal = f.run({download_of("a.zip", kNewText), place_of("a.zip", "Scripts/a.lua"), place_of("a.zip", "Scripts/b.lua"),
                        place_of("a.zip", "Scripts/c.lua")});
  ASSERT_FALSE(journal);
  EXPECT_EQ(journal.error().kind(), Error::Kind::Io);
  EXPECT_EQ(journal.error().text(), journal_log_file(f.res, f.ids[0])->string());
  EXPECT_EQ(lvkw_test::read_file(target), kOldText);
  // The run ends at step 2 and does not go on to the next placement.
  EXPECT_FALSE(fs::exists(f.res / "Scripts/c.lua"));
  EXPECT_EQ(f.writes.size(), 2u);  // the start and step 1
  EXPECT_EQ(f.reports.size(), 3u);
  EXPECT_TRUE(f.stage_exists());
}

TEST(RunTest, JournalWriteFailures) {
  {
    SCOPED_TRACE("the first write: the journal's name is taken by a folder");
    RunFixture f;
    const auto moment = std::chrono::sys_days(std::chrono::year(2026) / 3 / 1) + 9h;
    f.seams.clock = [&] { return std::chrono::system_clock::time_point(moment); };
    // Run ids are made from the clock, the process id and the counter. With the clock fixed,
    // reading the counter gives the id the next run will use, so nothing may start a run in
    // between.
    const std::string id =
        make_run_id(std::chrono::system_clock::time_point(moment), static_cast<std::uint32_t>(::getpid()),
                    JOURNAL_SEQ.load());
    fs::create_directories(*journal_file(f.res, id) / "blocked");
    auto journal = f.run({record("pkg:a")});
    ASSERT_FALSE(journal);
    EXPECT_EQ(journal.error().kind(), Error::Kind::Io);
    // The id is announced before the first journal write, so the caller knows it even though that
    // write fails; no step is reported and the stage folder is cleared away.
    EXPECT_EQ(f.ids, std::vector<std::string>{id});
    EXPECT_TRUE(f.reports.empty());
    EXPECT_FALSE(f.stage_exists());
  }
  {
    SCOPED_TRACE("a file named journal: refused before the run is named");
    RunFixture f;
    f.tmp.write("res/LV-Kestrelwarden/journal", "in the way");
    auto journal = f.run({record("pkg:a")});
    ASSERT_FALSE(journal);
    EXPECT_EQ(journal.error().message(), "io " + (f.app() / "journal").string() + ": Not a directory");
    EXPECT_TRUE(f.ids.empty());
    EXPECT_TRUE(f.reports.empty());
    EXPECT_FALSE(fs::exists(f.app() / "stage"));  // nothing made before the refusal
  }
  {
    SCOPED_TRACE("the final write");
    RunFixture f;
    f.appliers[0] = [&](const Step& step, const model::Install&, const net::Fetcher&, const fs::path&, const fs::path&,
                        RunMap&, const WriteAhead& write_ahead, PendingWrites*,
                        const std::atomic<bool>*) -> Result<UndoInfo> {
      auto undo = stand_in(step, write_ahead);
      // Blocks the file after the entry went to the log, so the next write to fail is the one that
      // would complete the run.
      block_journal(f);
      return undo;
    };
    auto journal = f.run({record("pkg:a")});
    ASSERT_FALSE(journal);
    EXPECT_EQ(journal.error().kind(), Error::Kind::Io);
    EXPECT_EQ(f.reports.size(), 1u);  // no "Done"
    // Unlike a failed first write, a failed final write leaves the stage folder in place.
    EXPECT_TRUE(f.stage_exists());
  }
  {
    SCOPED_TRACE("the stage folder cannot be made");
    RunFixture f;
    f.tmp.write("res/LV-Kestrelwarden/stage", "in the way");
    auto journal = f.run({record("pkg:a")});
    ASSERT_FALSE(journal);
    EXPECT_EQ(journal.error().kind(), Error::Kind::Io);
    // The stage folder is made before the run is named and before the journal folder, so this
    // failure leaves neither an id nor a journal behind.
    EXPECT_TRUE(f.ids.empty());
    EXPECT_FALSE(fs::exists(f.app() / "journal"));
  }
}

// Leftover stage folders of killed runs go at the start, links removed, not
// followed; what is not named like a run is no stage folder of ours.
TEST(RunTest, LeftoverStageFoldersAreRemoved) {
  RunFixture f;
  // Three kinds of leftover: a folder named like a run, a link named like a run, and a link with
  // another name. The first two must go and the third stays.
  f.tmp.write("res/LV-Kestrelwarden/stage/20260101-000000-000-0001-01/a.zip", "x");
  const fs::path outside = f.tmp.write("outside/keep", "precious");
  fs::create_symlink(f.tmp / "outside", f.app() / "stage/20260101-000000-000-0001-02");
  fs::create_symlink(f.tmp / "outside", f.app() / "stage/link");
  // Looks while the step runs, when the stage folder holds the new run's own folder and the link
  // that was not ours to remove.
  f.before_apply = [&](std::size_t) {
    EXPECT_EQ(lvkw_test::names_in(f.app() / "stage"), (std::vector<std::string>{f.ids[0], "link"}));
  };
  ASSERT_TRUE(f.run({record("pkg:a")}));
  // The removed link pointed here, so the file would be gone if the cleanup had followed it.
  EXPECT_EQ(lvkw_test::read_file(outside), "precious");
}

TEST(RunTest, RunIdsAndTime) {
  RunFixture f;
  const auto moment = std::chrono::sys_days(std::chrono::year(2026) / 3 / 1) + 9h + 5min + 3s + 250ms;
  f.seams.clock = [&] { return std::chrono::system_clock::time_point(moment); };
  auto one = f.run({});
  auto two = f.run({});
  ASSERT_TRUE(one && two);
  // Date, time of day, milliseconds and the low 16 bits of the process id in hex. Clock and
  // process are the same for both runs, so the counter alone keeps the ids apart.
  const std::string prefix = fmt::format("20260301-090503-250-{:04x}-", ::getpid() & 0xffff);
  EXPECT_TRUE(one->id.starts_with(prefix)) << one->id;
  EXPECT_TRUE(two->id.starts_with(prefix)) << two->id;
  EXPECT_NE(one->id, two->id);
  EXPECT_EQ(one->time, "2026-03-01T09:05:03Z");
  // The hex parts are cut to a fixed width: 0x12345 keeps its low 16 bits as 2345 and 0x1ff its
  // low 8 bits as ff.
  EXPECT_EQ(make_run_id(std::chrono::system_clock::time_point(moment), 0x12345, 0x1ff), "20260301-090503-250-2345-ff");
}

// Four downloads are fetched in advance and passed over by their steps; one
// whose prefetch failed is fetched again by its step.
TEST(RunTest, PrefetchedDownloadsAreReportedButNotApplied) {
  RunFixture f;
  std::vector<Step> steps;
  for (const char* name : {"a.zip", "b.zip", "c.zip", "d.zip"}) {
    f.fetcher.serve(std::string("https://files.example/") + name, kNewText);
    steps.push_back(download_of(name, kNewText));
  }
  steps.push_back(place_of("d.zip", "Scripts/d.lua"));
  auto journal = f.run(steps);
  ASSERT_TRUE(journal) << journal.error().message();
  // One call for each file: the four download steps find their files staged and do not fetch
  // again.
  EXPECT_EQ(f.fetcher.calls().size(), 4u);
  // Two reports from the prefetch, one for each of the five steps, and "Done". The prefetch
  // reports carry index 0 and the plan's own total of 5.
  ASSERT_EQ(f.reports.size(), 8u);
  EXPECT_EQ(f.reports[0], (Progress{"Downloading 1 of 4 files", 0, 5}));
  EXPECT_EQ(f.reports[1], (Progress{"Downloading 4 of 4 files", 0, 5}));
  EXPECT_EQ(f.reports[2], (Progress{"Download a.zip", 0, 5}));
  // Placing "d.zip" shows that the prefetch left its file where the later step looks for it.
  EXPECT_EQ(lvkw_test::read_file(f.res / "Scripts/d.lua"), kNewText);

  RunFixture g;
  for (const char* name : {"a.zip", "b.zip", "c.zip"}) {
    g.fetcher.serve(std::string("https://files.example/") + name, kNewText);
  }
  // The wrong body fails its checksum in the prefetch, which is not an error yet. The step then
  // fetches it a second time, and that failure ends the run, hence two calls for "d.zip" and one
  // for "a.zip".
  g.fetcher.serve("https://files.example/d.zip", "tampered");
  auto failed = g.run(steps);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), Error::Kind::Checksum);
  EXPECT_EQ(g.fetcher.count("https://files.example/d.zip"), 2u);
  EXPECT_EQ(g.fetcher.count("https://files.example/a.zip"), 1u);
}

// A complete run prunes older runs' backup folders beyond keep_backups.
TEST(RunTest, CompleteRunPrunesOlderBackups) {
  RunFixture f;
  const std::string older = "20200101-000000-000-0001-01";
  f.tmp.write("res/LV-Kestrelwarden/backup/" + older + "/files/x", "x");
  Journal old_journal;
  old_journal.id = older;
  old_journal.complete = true;
  // The older run needs a journal as well as a backup folder, since the listing below has to show
  // it with its backup marked as pruned.
  ASSERT_TRUE(write_journal(f.res, old_journal));
  f.tmp.write("res/Scripts/a.lua", kOldText);
  f.fetcher.serve("https://files.example/a.zip", kNewText);
  // Keeping 0 backups removes those of older runs; the backup this run has just made stays, so it
  // can still be undone.
  auto journal = f.run({download_of("a.zip", kNewText), place_of("a.zip", "Scripts/a.lua")}, 0);
  ASSERT_TRUE(journal);
  EXPECT_FALSE(fs::exists(f.app() / "backup" / older));
  EXPECT_TRUE(fs::exists(f.app() / "backup" / f.ids[0] / "files/Scripts/a.lua"));
  const auto listed = list_journals(f.install);
  ASSERT_EQ(listed.size(), 2u);
  // The newest run is listed first: this run, then the one of 2020.
  EXPECT_FALSE(listed[0].backup_pruned);
  EXPECT_TRUE(listed[1].backup_pruned);
}

namespace held {

Step kb_add(const std::string& script) {
  return KbScriptAdd{.section_id = 0, .script = script, .command_id = "_RS" + script};
}
Step record_with(std::string id, std::vector<std::pair<std::string, std::string>> files) {
  return StateRecord{.component_id = std::move(id), .version = "1", .files = std::move(files)};
}
// An action that none of the steps adds. It has to stay the first line of the file through each
// later write.
const std::string kKb = "SCR 4 0 _user \"Custom: u.lua\" \"u.lua\"\n";

// Every step of the plan applied for real.
void all_real(RunFixture& f, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    f.appliers[i] = [](const Step& step, const model::Install& inst, const net::Fetcher& fetch, const fs::path& stage,
                       const fs::path& backup, RunMap& map, const WriteAhead& write_ahead, PendingWrites* pending,
                       const std::atomic<bool>* cancel_flag) {
      return apply(step, inst, fetch, stage, backup, map, write_ahead, pending, cancel_flag);
    };
  }
}

}  // namespace held

// The action list and the run state are written once, not per step: while
// the run goes they stay as they were, until a step reads one of them some
// other way (then they are written first) or the run ends.
TEST(RunTest, HeldEditsAreWrittenOnceAndBeforeAnotherStepReadsThem) {
  RunFixture f;
  const fs::path kb = f.tmp.write("res/reaper-kb.ini", held::kKb);
  const std::string state_before = "{\n  \"pkg:old\": 1\n}";
  f.tmp.write("res/LV-Kestrelwarden/state.json", state_before);
  // The fourth step names the action list among its files and must take its checksum, so the held
  // lines of "a" and "b" have to reach the disk first. "c" comes afterwards and waits for the end
  // of the run.
  const std::vector<Step> steps = {held::kb_add("a.lua"), record("pkg:a"), held::kb_add("b.lua"),
                                   held::record_with("pkg:b", {{"reaper-kb.ini", ""}}), held::kb_add("c.lua"),
                                   record("pkg:c")};
  held::all_real(f, steps.size());
  std::map<std::size_t, std::string> kb_seen;
  // Reads the file from disk just before each step, so it shows what another program would see at
  // that moment.
  f.before_apply = [&](std::size_t i) { kb_seen[i] = lvkw_test::read_file(kb); };
  auto journal = f.run(steps);
  ASSERT_TRUE(journal) << journal.error().message();

  const std::string line_a = kb_action_line(0, "_RSa.lua", "a.lua") + "\n";
  const std::string line_b = kb_action_line(0, "_RSb.lua", "b.lua") + "\n";
  const std::string line_c = kb_action_line(0, "_RSc.lua", "c.lua") + "\n";
  EXPECT_EQ(kb_seen[2], held::kKb);                    // held while the run goes
  EXPECT_EQ(kb_seen[4], held::kKb + line_a + line_b);  // written before pkg:b hashed it
  EXPECT_EQ(lvkw_test::read_file(kb), held::kKb + line_a + line_b + line_c);

  const RunState state = load_state(f.install).value();
  // "pkg:old" from before the run and the three recorded here; writing the held state must not
  // drop what was already there.
  ASSERT_EQ(state.size(), 4u);
  // The checksum covers the lines of "a" and "b" but not "c", since it was taken from the file as
  // written at step 3.
  EXPECT_EQ(state.at("pkg:b")["files"][0][1], net::sha256_hex(held::kKb + line_a + line_b));
  // One save per write of the held state: the copy holds what the first
  // write (before pkg:b) left, never a state from between two steps.
  const auto bak = util::json::parse(lvkw_test::read_file(f.app() / "state.json.bak"));
  ASSERT_TRUE(bak);
  EXPECT_TRUE(bak->contains("pkg:a"));
  // Two saves took place, before step 3 and at the end. If each record had been saved at once, the
  // copy would already hold "pkg:b".
  EXPECT_FALSE(bak->contains("pkg:b"));
  EXPECT_EQ(ops_of(*journal).size(), steps.size());
}

// A run that stops early writes what it holds: the steps it journalled are
// on disk, as they would be after a run that wrote every step at once.
TEST(RunTest, HeldEditsAreWrittenWhenTheRunStops) {
  struct Row {
    const char* name;
    // Called just before step 1 is applied, so the first two steps still go through and the
    // trouble comes after them.
    std::function<void(RunFixture&)> stop_before_third;
    std::optional<Error::Kind> error;
  };
  const std::vector<Row> rows = {
      {"cancelled", [](RunFixture& f) { f.cancel = true; }, Error::Kind::Cancelled},
      {"a failed step", [](RunFixture& f) { f.tmp.write("res/Scripts/in-the-way/keep", "x"); }, Error::Kind::Io},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RunFixture f;
    f.fetcher.serve("https://files.example/a.zip", kNewText);
    const std::vector<Step> steps = {held::kb_add("a.lua"), record("pkg:a"), download_of("a.zip", kNewText),
                                     place_of("a.zip", "Scripts/in-the-way")};
    held::all_real(f, steps.size());
    f.before_apply = [&](std::size_t i) {
      if (i == 1) row.stop_before_third(f);
    };
    auto journal = f.run(steps);
    ASSERT_FALSE(journal);
    EXPECT_EQ(journal.error().kind(), *row.error);
    // The file did not exist before, so this line can only come from the held edit, written as the
    // run stopped.
    EXPECT_EQ(lvkw_test::read_file(f.res / "reaper-kb.ini"), kb_action_line(0, "_RSa.lua", "a.lua") + "\n");
    EXPECT_TRUE(load_state(f.install).value().contains("pkg:a"));
    const auto on_disk = f.journal_on_disk();
    ASSERT_TRUE(on_disk);
    // Both rows end with the same two entries, the action and the record; neither the download nor
    // the failed placement adds one.
    EXPECT_EQ(on_disk->applied.size(), 2u);
    // The log goes once the stopped run has written its journal file, which from then on holds the
    // entries by itself.
    EXPECT_FALSE(fs::exists(*journal_log_file(f.res, f.ids[0])));
  }
}

}  // namespace
}  // namespace lvkw_core::exec
