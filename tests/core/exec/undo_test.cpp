#include "core/exec/undo.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/exec.hpp"
#include "core/exec/apply.hpp"
#include "core/exec/cancel.hpp"
#include "core/exec/journals.hpp"
#include "core/exec/label.hpp"
#include "core/exec/run.hpp"
#include "core/registry.hpp"
#include "tests/support/fake_reaper.hpp"
#include "tests/support/running_reaper.hpp"
#include "tests/support/studio.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_core::exec {
namespace {

namespace fs = std::filesystem;
using namespace plan;

struct Fixture {
  lvkw_test::TempDir tmp;
  model::Install install = lvkw_test::make_studio(tmp / "res");
  fs::path res = install.resource_dir;
  lvkw_test::FakeFetcher fetcher;
  lvkw_test::StudioPicture start = lvkw_test::studio_picture(res);

  Fixture() { lvkw_test::serve_studio(fetcher); }
  ~Fixture() { CANCEL.store(false); }

  // Runs the studio plan, cancelled before step `stop_at` when given.
  Result<Journal> run(std::optional<std::size_t> stop_at = std::nullopt) {
    Plan plan("standard", "Studio");
    plan.steps = lvkw_test::studio_plan();
    CANCEL.store(stop_at == 0u);
    auto r = execute(
        plan, install, fetcher,
        [&](const Progress& p) {
          if (stop_at && p.index + 1 == *stop_at && p.label != "Done") CANCEL.store(true);
        },
        [](std::string_view) {}, 10);
    CANCEL.store(false);
    return r;
  }

  Journal newest() const {
    auto all = list_journals(install);
    EXPECT_FALSE(all.empty());
    return all.front();
  }

  // A journal of its own for `applied`, trusted, as the listing gives it.
  Journal planted(std::vector<AppliedStep> applied, std::string id = "20300101-000000-000-0001-00") {
    Journal j;
    j.id = std::move(id);
    j.time = "2030-01-01T00:00:00Z";
    j.install_id = install.id;
    j.title = "planted";
    j.applied = std::move(applied);
    EXPECT_TRUE(write_journal(res, j));
    j.trusted = true;
    return j;
  }
};

TEST(UndoTest, CancelAtEveryStepThenUndoGivesTheStartBack) {
  const std::size_t count = lvkw_test::studio_plan().size();
  for (std::size_t k = 0; k <= count; ++k) {
    SCOPED_TRACE(k);
    Fixture f;
    auto ran = f.run(k < count ? std::optional(k) : std::nullopt);
    ASSERT_EQ(ran.has_value(), k == count);
    Journal j = f.newest();
    if (j.applied.empty()) {  // nothing journalled yet
      auto refused = undo(j, f.install);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().message(), "journal already undone");
      EXPECT_EQ(lvkw_test::studio_picture(f.res), f.start);
      continue;
    }
    auto report = undo(j, f.install);
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_TRUE(report->skipped.empty()) << report->skipped.front();
    EXPECT_EQ(report->reverted, j.applied.size());
    EXPECT_EQ(lvkw_test::studio_picture(f.res), f.start);
    EXPECT_TRUE(f.newest().undone);
    auto again = undo(j, f.install);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "journal already undone");
  }
}

// Progress counts the records; a cancel between two records writes what was
// done, leaves the journal undoable, and the next undo finishes it. At every
// cancel point the shared files hold either their state from after the run
// or the one undo gives them, never a half.
TEST(UndoTest, CancelledUndoIsFinishedByTheNext) {
  const std::size_t count = [] {
    Fixture f;
    EXPECT_TRUE(f.run());
    return f.newest().applied.size();
  }();
  ASSERT_GT(count, 2u);
  for (std::size_t k = 1; k < count; ++k) {
    SCOPED_TRACE(k);
    Fixture f;
    ASSERT_TRUE(f.run());
    Journal j = f.newest();
    std::vector<std::pair<std::size_t, std::size_t>> seen;
    auto report = undo(j, f.install, [&](std::size_t done, std::size_t total) {
      seen.emplace_back(done, total);
      if (done == k) CANCEL.store(true);
    });
    CANCEL.store(false);
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_TRUE(report->cancelled);
    EXPECT_EQ(report->reverted, k);
    EXPECT_TRUE(report->skipped.empty());
    ASSERT_EQ(seen.size(), k);
    EXPECT_EQ(seen.back(), std::make_pair(k, count));
    EXPECT_EQ(util::json::compact(to_json(*report)), fmt::format(R"({{"cancelled":true,"reverted":{},"skipped":[]}})", k));

    Journal listed = f.newest();
    EXPECT_FALSE(listed.undone);
    auto finished = undo(listed, f.install);
    ASSERT_TRUE(finished) << finished.error().message();
    EXPECT_FALSE(finished->cancelled);
    EXPECT_EQ(finished->reverted, count);
    EXPECT_TRUE(finished->skipped.empty());
    EXPECT_EQ(lvkw_test::studio_picture(f.res), f.start);
    EXPECT_TRUE(f.newest().undone);
  }
}

TEST(UndoTest, RecordsWhoseChangeNeverHappenedChangeNothing) {
  for (const Step& step : lvkw_test::studio_plan()) {
    if (step.is_staging()) continue;
    SCOPED_TRACE(step.op());
    Fixture f;
    const std::string id = "20300101-000000-000-0001-00";
    const fs::path stage = app_dir(f.res) / kStageDirName / id;
    fs::create_directories(stage);
    lvkw_test::write_file(stage / "new.lua", "-- new version\n");
    RunMap map;
    std::optional<UndoInfo> record;
    const WriteAhead refuse = [&](const UndoInfo& u) -> Result<void> {
      record = u;
      return std::unexpected(Error::other("stop"));
    };
    (void)apply(step, f.install, f.fetcher, stage, app_dir(f.res) / kBackupDirName / id, map, refuse);
    if (!record) record = UndoNone{};  // nothing to change at all
    ASSERT_EQ(lvkw_test::studio_picture(f.res), f.start);
    Journal j = f.planted({{step, *record}}, id);
    auto report = undo(j, f.install);
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->reverted, 1u);
    EXPECT_TRUE(report->skipped.empty());
    EXPECT_EQ(lvkw_test::studio_picture(f.res), f.start);
  }
}

TEST(UndoTest, UserEditsStayAndHoldTheirStateRecord) {
  Fixture f;
  ASSERT_TRUE(f.run());
  lvkw_test::write_file(f.res / "Scripts/Tools/Sub/added.lua", "-- edited by the user\n");
  lvkw_test::write_file(f.res / "Scripts/Tools/old.lua", "-- made again\n");
  Journal j = f.newest();
  auto report = undo(j, f.install);
  ASSERT_TRUE(report) << report.error().message();
  const auto steps = lvkw_test::studio_plan();
  const std::vector<std::string> expected = {label(steps[11]), label(steps[3]), label(steps[2])};
  EXPECT_EQ(report->skipped, expected);
  EXPECT_EQ(lvkw_test::read_file(f.res / "Scripts/Tools/Sub/added.lua"), "-- edited by the user\n");
  EXPECT_EQ(lvkw_test::read_file(f.res / "Scripts/Tools/old.lua"), "-- made again\n");
  EXPECT_TRUE(load_state(f.install).contains("pkg:tool"));
  // Everything else is back.
  EXPECT_EQ(lvkw_test::read_file(f.res / "Scripts/Tools/tool.lua"), "-- tool 1.0\n");
  EXPECT_EQ(lvkw_test::studio_picture(f.res).entries, f.start.entries);
  EXPECT_TRUE(f.newest().undone);
}

// A folder the run made goes again only when empty: a file the user put
// there since keeps it.
TEST(UndoTest, NewFoldersHoldingUserFilesStay) {
  Fixture f;
  ASSERT_TRUE(f.run());
  lvkw_test::write_file(f.res / "Scripts/Tools/Sub/mine.lua", "-- the user's\n");
  Journal j = f.newest();
  auto report = undo(j, f.install);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_TRUE(report->skipped.empty());
  auto expected = f.start;
  expected.dirs.insert("Scripts/Tools/Sub");
  expected.files["Scripts/Tools/Sub/mine.lua"] = {"-- the user's\n", 0644};
  EXPECT_EQ(lvkw_test::studio_picture(f.res), expected);
}

// Temporaries that killed writes left beside the files a run changed go
// with its undo; they belong to processes that are gone.
TEST(UndoTest, TemporariesOfKilledWritesGo) {
  Fixture f;
  ASSERT_TRUE(f.run());
  const std::string dead = std::to_string(lvkw_test::dead_pid());
  for (const char* file : {"reaper.ini", "reaper-kb.ini", "Scripts/Tools/tool.lua", "Scripts/Tools/Sub/added.lua"}) {
    lvkw_test::write_file(f.res / (std::string(file) + ".lvkw-tmp-" + dead + "-7"), "half");
  }
  Journal j = f.newest();
  auto report = undo(j, f.install);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_TRUE(report->skipped.empty());
  EXPECT_EQ(lvkw_test::studio_picture(f.res), f.start);
}

TEST(UndoTest, Refusals) {
  Fixture f;
  ASSERT_TRUE(f.run());
  Journal real = f.newest();
  struct Case {
    const char* name;
    std::function<void(Journal&)> change;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"undone and pruned", [](Journal& j) { j.undone = j.backup_pruned = true; }, "journal already undone"},
      {"pruned", [](Journal& j) { j.backup_pruned = true; }, "unsupported: backup of this change was pruned"},
      {"untrusted", [](Journal& j) { j.trusted = false; }, "unsupported: journal id does not match its file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Journal j = real;
    c.change(j);
    auto r = undo(j, f.install);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
  }
  // A newer undoable run blocks the older one; an untrusted journal that
  // sorts newest blocks nothing.
  lvkw_test::write_file(app_dir(f.res) / kJournalDirName / "zzz.json",
                        journal_to_text(Journal{"99991231-235959-999-ffff-ff", "t", "standard", "x",
                                                {{Step(IniSet{"reaper.ini", "a", "b", "c"}), UndoNone{}}}}));
  Journal newer = f.planted({{Step(IniSet{"reaper.ini", "a", "b", "c"}), UndoNone{}}});
  auto blocked = undo(real, f.install);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message(), "unsupported: only the most recent change can be undone");
  auto untrusted = list_journals(f.install).front();
  ASSERT_FALSE(untrusted.trusted);
  EXPECT_FALSE(undo(untrusted, f.install));
  ASSERT_TRUE(undo(newer, f.install));
  auto real_now = undo(real, f.install);
  ASSERT_TRUE(real_now) << real_now.error().message();
  EXPECT_EQ(lvkw_test::studio_picture(f.res), f.start);
}

TEST(UndoTest, ReaperRunningIsRefusedBeforeAnyChange) {
  Fixture f;
  auto reaper = lvkw_test::make_fake_reaper(f.tmp / "REAPER", {.portable = true});
  f.install.program_dir = reaper.program_dir;
  ASSERT_TRUE(f.run());
  const auto after_run = lvkw_test::studio_picture(f.res);
  lvkw_test::RunningReaper proc(reaper.program_dir);
  Journal j = f.newest();
  auto r = undo(j, f.install);
  const auto child = proc.pid();
  proc.stop();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::ReaperRunning);
  EXPECT_EQ(r.error().message(), fmt::format("REAPER is running (pid {}); close it first", child));
  EXPECT_EQ(lvkw_test::studio_picture(f.res), after_run);
}

TEST(UndoTest, PlantedRecordsAreRefused) {
  const std::string id = "20300101-000000-000-0001-00";
  struct Case {
    const char* name;
    UndoInfo record;
    std::string error;
  };
  const auto res_text = [](const Fixture& f, std::string rel) { return model::path_text(f.res / rel); };
  for (int i = 0; i < 5; ++i) {
    Fixture f;
    const std::vector<Case> cases = {
        {"backup outside", RestoreBackup{"reaper.ini", res_text(f, "elsewhere/reaper.ini"), std::nullopt},
         "unsafe path in journal: " + res_text(f, "elsewhere/reaper.ini")},
        {"target climbs out", DeleteNew{"../x.lua", "00"}, "unsafe target path: ../x.lua"},
        {"line break in previous", IniRestore{"reaper.ini", "REAPER", "title", "x\r\n[evil]", "caf\xc3\xa9"},
         "unsafe text in journal: previous"},
        {"line break in line", KbRestoreLine{{"SCR 4 0 RSx \"a\" \"b\"\nKEY 1 2 3 4"}}, "unsafe text in journal: lines"},
        {"program folder elsewhere",
         ProgramDirDiff{model::path_text(f.tmp / "other"), res_text(f, "LV-Kestrelwarden/backup/" + id + "/program"),
                        {}, {{"x", ""}}, {}, {}},
         "unsafe path in journal: " + model::path_text(f.tmp / "other")},
    };
    const Case& c = cases[static_cast<std::size_t>(i)];
    SCOPED_TRACE(c.name);
    Journal j = f.planted({{Step(RemoveFile{"x"}), c.record}}, id);
    auto report = undo(j, f.install);
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->skipped, std::vector<std::string>{label(Step(RemoveFile{"x"})) + ": " + c.error});
    EXPECT_EQ(report->reverted, 0u);
    EXPECT_EQ(lvkw_test::studio_picture(f.res), f.start);
    EXPECT_FALSE(f.newest().undone);
  }
}

TEST(UndoTest, StaleRegistryJournalsDoNotStopUndo) {
  Fixture f;
  ASSERT_TRUE(f.run());
  // A "-journal" of zeros beside an idle database.
  lvkw_test::write_file(registry::Registry::db_path(f.res).string() + "-journal", std::string(4096, '\0'));
  Journal j = f.newest();
  auto report = undo(j, f.install);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_TRUE(report->skipped.empty()) << report->skipped.front();
  EXPECT_EQ(lvkw_test::studio_picture(f.res), f.start);
}

TEST(UndoTest, EmptyJournal) {
  Fixture f;
  Journal j = f.planted({});
  auto report = undo(j, f.install);
  ASSERT_TRUE(report);
  EXPECT_EQ(*report, (UndoReport{0, {}}));
  EXPECT_TRUE(f.newest().undone);
  EXPECT_EQ(util::json::compact(to_json(*report)), R"({"reverted":0,"skipped":[]})");
}

}  // namespace
}  // namespace lvkw_core::exec
