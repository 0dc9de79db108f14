#include "core/exec/journals.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <future>

#include <fmt/format.h>

#include "core/exec/exec.hpp"
#include "core/exec/files.hpp"
#include "tests/support/components.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_core::exec {
namespace {

namespace fs = std::filesystem;
using lvkw_test::names_in;
using namespace std::chrono_literals;
using plan::Journal;

// Run n of a day, in start order.
std::string run_id(int n) { return fmt::format("20260301-0905{:02}-000-00ab-01", n); }

Journal journal_of(std::string id) {
  Journal j;
  j.id = std::move(id);
  j.time = "2026-03-01T09:05:00Z";
  j.install_id = "standard";
  j.title = "Install";
  j.complete = true;
  return j;
}

fs::path write_journal_file(const fs::path& res, const std::string& name, const Journal& journal) {
  const fs::path file = res / "LV-Kestrelwarden/journal" / name;
  fs::create_directories(file.parent_path());
  EXPECT_TRUE(write_atomic(file, plan::journal_to_text(journal)));
  return file;
}


TEST(ListJournalsTest, NoFolderGivesNothing) {
  lvkw_test::TempDir tmp;
  EXPECT_TRUE(list_journals(lvkw_test::install_at(tmp / "res")).empty());
}

// Every file that reads counts, whatever its name; only "<id>.json" of a run
// id is trusted. Newest first by id, not by file time.
TEST(ListJournalsTest, ReadsWhatParsesNewestFirst) {
  lvkw_test::TempDir tmp;
  const fs::path res = tmp / "res";
  const fs::path dir = res / "LV-Kestrelwarden/journal";
  write_journal_file(res, run_id(2) + ".json", journal_of(run_id(2)));
  write_journal_file(res, run_id(1) + ".json", journal_of(run_id(1)));
  write_journal_file(res, "copy-without-extension", journal_of(run_id(3)));
  write_journal_file(res, run_id(9) + ".json", journal_of(run_id(4)));  // another run's name
  write_journal_file(res, "odd.json", journal_of("odd"));
  const std::string whole = plan::journal_to_text(journal_of(run_id(5)));
  tmp.write("res/LV-Kestrelwarden/journal/truncated.json", whole.substr(0, whole.size() / 2));
  tmp.write("res/LV-Kestrelwarden/journal/notes.txt", "not a journal");
  fs::create_directories(dir / "folder.json");
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  // File times say the opposite of the ids.
  fs::last_write_time(dir / (run_id(1) + ".json"), fs::file_time_type::clock::now() + 1h);

  auto listed = std::async(std::launch::async, [&] { return list_journals(lvkw_test::install_at(res)); });
  ASSERT_EQ(listed.wait_for(60s), std::future_status::ready);
  const auto journals = listed.get();
  std::vector<std::pair<std::string, bool>> seen;
  for (const auto& j : journals) seen.emplace_back(j.id, j.trusted);
  const std::vector<std::pair<std::string, bool>> expected = {
      {"odd", false}, {run_id(4), false}, {run_id(3), false}, {run_id(2), true}, {run_id(1), true}};
  EXPECT_EQ(seen, expected);
}

// The journal offered for undo is the newest one that changed something and
// is neither undone nor pruned; a pruned one not undone offers none older.
TEST(UndoableJournalTest, FirstThatChangedSomethingUnlessPrunedComesFirst) {
  struct Run {
    bool undone = false;
    bool pruned = false;
    bool empty = false;
    bool trusted = true;
  };
  struct Case {
    const char* name;
    std::vector<Run> runs;  // newest first
    std::optional<std::size_t> offered;
  };
  const std::vector<Case> cases = {
      {"newest", {{}, {}}, 0},
      {"undone and empty ones are passed over", {{.undone = true}, {.empty = true}, {}}, 2},
      {"pruned ends the search", {{.undone = true}, {.pruned = true}, {}}, std::nullopt},
      {"pruned and undone does not", {{.undone = true, .pruned = true}, {}}, 1},
      {"pruned but empty does not", {{.pruned = true, .empty = true}, {}}, 1},
      {"untrusted copies do not", {{.pruned = true, .trusted = false}, {.trusted = false}, {}}, 2},
      {"none at all", {{.undone = true}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Journal> listed;
    for (std::size_t i = 0; i < c.runs.size(); ++i) {
      Journal j = journal_of(run_id(static_cast<int>(c.runs.size() - i)));
      if (!c.runs[i].empty) j.applied.push_back({plan::Step(plan::RemoveFile{"a.lua"}), plan::UndoNone{}});
      j.undone = c.runs[i].undone;
      j.backup_pruned = c.runs[i].pruned;
      j.trusted = c.runs[i].trusted;
      listed.push_back(std::move(j));
    }
    const Journal* offered = undoable_journal(listed);
    EXPECT_EQ(offered, c.offered ? &listed[*c.offered] : nullptr);
  }
}

struct PruneCase {
  const char* name;
  std::vector<int> folders;  // backup folders of these runs
  int current;
  std::uint32_t keep;
  std::vector<int> remaining;
};

TEST(PruneBackupsTest, KeepsTheNewestAndTheCurrentRun) {
  const std::vector<PruneCase> cases = {
      {"keep 2 of five runs", {1, 2, 3, 4, 5}, 5, 2, {4, 5}},
      {"keep 0: only the current run", {1, 2, 3, 4, 5}, 5, 0, {5}},
      {"current run made no backup, keep 0", {1, 2, 3}, 4, 0, {}},
      {"current run made no backup, keep 2", {1, 2, 3}, 4, 2, {2, 3}},
      {"keep more than there are", {1, 2}, 3, 10, {1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lvkw_test::TempDir tmp;
    const fs::path res = tmp / "res";
    const fs::path root = res / "LV-Kestrelwarden/backup";
    for (int n : c.folders) {
      tmp.write(fs::path("res/LV-Kestrelwarden/backup") / run_id(n) / "files/Scripts/a.lua", "old");
      write_journal_file(res, run_id(n) + ".json", journal_of(run_id(n)));
    }
    ASSERT_TRUE(prune_backups(res / "LV-Kestrelwarden", run_id(c.current), c.keep));
    std::vector<std::string> expected;
    for (int n : c.remaining) expected.push_back(run_id(n));
    EXPECT_EQ(names_in(root), expected);
    for (int n : c.folders) {
      const bool kept = std::find(c.remaining.begin(), c.remaining.end(), n) != c.remaining.end();
      const auto j = plan::journal_from_text(
          lvkw_test::read_file(res / "LV-Kestrelwarden/journal" / (run_id(n) + ".json")));
      ASSERT_TRUE(j);
      EXPECT_EQ(j->backup_pruned, !kept) << n;
    }
  }
}

// Only folders named like runs take part: other names, links and files are
// never counted or touched; a folder without a trusted journal goes without
// any write.
TEST(PruneBackupsTest, WhatTakesPartAndWhatIsWritten) {
  lvkw_test::TempDir tmp;
  const fs::path res = tmp / "res";
  const fs::path root = res / "LV-Kestrelwarden/backup";
  const fs::path outside = tmp.write("outside/keep.txt", "precious");
  fs::create_directories(root / run_id(1));
  fs::create_directories(root / run_id(2));
  fs::create_directories(root / "zz-not-a-run/x");  // would sort newest
  fs::create_directories(root / "aa-not-a-run");
  fs::create_symlink(tmp / "outside", root / run_id(3));
  tmp.write("res/LV-Kestrelwarden/backup/plain-file", "x");
  // run 2's journal belongs to another run: untrusted, left as it is.
  const std::string foreign = plan::journal_to_text(journal_of(run_id(7)));
  tmp.write("res/LV-Kestrelwarden/journal/" + run_id(2) + ".json", foreign);
  // run 1 has no journal at all.

  ASSERT_TRUE(prune_backups(res / "LV-Kestrelwarden", run_id(9), 0));
  EXPECT_EQ(names_in(root), (std::vector<std::string>{run_id(3), "aa-not-a-run", "plain-file", "zz-not-a-run"}));
  EXPECT_EQ(names_in(root / "zz-not-a-run"), std::vector<std::string>{"x"});
  EXPECT_EQ(lvkw_test::read_file(outside), "precious");
  EXPECT_EQ(lvkw_test::read_file(res / "LV-Kestrelwarden/journal" / (run_id(2) + ".json")), foreign);
  EXPECT_EQ(names_in(res / "LV-Kestrelwarden/journal"), std::vector<std::string>{run_id(2) + ".json"});
}

// A backup root reached through a link is no root of ours: nothing in the
// link's target is deleted or marked.
TEST(PruneBackupsTest, ALinkedRootIsRefused) {
  struct Case {
    const char* name;
    std::string linked;  // below res, made a link to outside/
    std::string runs;    // where the link's target holds folders named like runs
  };
  const std::vector<Case> cases = {
      {"backup root", "LV-Kestrelwarden/backup", "outside"},
      {"application folder", "LV-Kestrelwarden", "outside/backup"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lvkw_test::TempDir tmp;
    const fs::path res = tmp / "res";
    for (int n : {1, 2, 3}) tmp.write(fs::path(c.runs) / run_id(n) / "song.rpp", "song");
    fs::create_directories((res / c.linked).parent_path());
    fs::create_directory_symlink(tmp / "outside", res / c.linked);

    auto pruned = prune_backups(res / "LV-Kestrelwarden", run_id(9), 0);
    ASSERT_FALSE(pruned);
    EXPECT_EQ(pruned.error().message(), "io " + (res / c.linked).string() + ": Too many levels of symbolic links");
    EXPECT_EQ(names_in(tmp / c.runs), (std::vector<std::string>{run_id(1), run_id(2), run_id(3)}));
  }
}

// The mark comes before the deletion: a journal that cannot be marked keeps
// its backups, and pruning goes on with the next folder.
TEST(PruneBackupsTest, AFolderWhoseMarkFailsStays) {
  lvkw_test::TempDir tmp;
  const fs::path res = tmp / "res";
  const fs::path root = res / "LV-Kestrelwarden/backup";
  for (int n : {1, 2, 3}) {
    fs::create_directories(root / run_id(n));
    write_journal_file(res, run_id(n) + ".json", journal_of(run_id(n)));
  }
  // Run 2 is pruned first; its journal's next temporary name is taken by a
  // folder with content, so that write fails.
  const fs::path journal2 = *journal_file(res, run_id(2));
  fs::create_directories(temp_name(journal2, TMP_SEQ.load()) / "x");

  ASSERT_TRUE(prune_backups(res / "LV-Kestrelwarden", run_id(3), 0));
  EXPECT_EQ(names_in(root), (std::vector<std::string>{run_id(2), run_id(3)}));
  EXPECT_FALSE(plan::journal_from_text(lvkw_test::read_file(journal2))->backup_pruned);
  EXPECT_TRUE(plan::journal_from_text(lvkw_test::read_file(*journal_file(res, run_id(1))))->backup_pruned);
}

TEST(WriteJournalTest, OnlyUnderARunId) {
  lvkw_test::TempDir tmp;
  const fs::path res = tmp / "res";
  ASSERT_TRUE(write_journal(res, journal_of(run_id(1))));
  EXPECT_EQ(lvkw_test::read_file(*journal_file(res, run_id(1))), plan::journal_to_text(journal_of(run_id(1))));
  const auto refused = write_journal(res, journal_of("../../escape"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Error::Kind::Other);
  EXPECT_EQ(names_in(res / "LV-Kestrelwarden/journal"), std::vector<std::string>{run_id(1) + ".json"});
}

}  // namespace
}  // namespace lvkw_core::exec
