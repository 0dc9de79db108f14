/*
 * Checks how a program folder is copied to a snapshot, compared with it later and brought back.
 * The usual path is take_snapshot, then changes like those of an installer, then program_dir_diff,
 * whose four lists (restored, created, removed, polluted) go to restore_program_diff; that returns
 * the paths it left alone. The snapshot's manifest.json ties the two halves together, so several
 * tests alter it or the copies beside it. The last test sends the same lists through a journal and
 * undo.
 */
#include "core/exec/program_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fcntl.h>
#include <sys/time.h>

#include "core/exec/exec.hpp"
#include "core/exec/journals.hpp"
#include "core/exec/undo.hpp"
#include "core/net/net.hpp"
#include "tests/support/components.hpp"
#include "tests/support/fake_reaper.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_core::exec {
namespace {

namespace fs = std::filesystem;
using lvkw_test::mode_of;
using util::json::Json;

// Names the snapshot's backup folder and is also the journal's id in the undo test, so the
// snapshot lies in the backup of the very run that is undone.
const std::string kSnapshotRunId = "20300101-000000-000-0001-00";

std::string sha(std::string_view s) { return net::sha256_hex(s); }

// A portable REAPER whose program folder is its resource folder, with a
// snapshot folder inside its run backup.
struct ProgramDirFixture {
  // The members below are built from one another in this order: the folder from the fake REAPER,
  // the snapshot path from the folder, the skip rule from both.
  lvkw_test::TempDir tmp;
  lvkw_test::FakeReaper reaper = lvkw_test::make_fake_reaper(tmp / "REAPER", {.portable = true});
  fs::path dir = reaper.program_dir;
  // This path lies inside the folder being copied, so the skip rule has to leave our own folder
  // out or the snapshot would take in itself.
  fs::path snapshot = app_dir(dir) / kBackupDirName / kSnapshotRunId / "program";
  ProgramSkip skip = program_skip(dir, snapshot);

  ProgramDirFixture() {
    lvkw_test::write_file(dir / "lib/a.so", "a1");
    lvkw_test::write_file(dir / "lib/b.so", "b1");
    lvkw_test::write_file(dir / "keep.txt", "same");
    // An unusual mode, so that a copy or restore that falls back to default permissions is
    // noticed.
    fs::permissions(dir / "lib/a.so", fs::perms(0750));
    // Shared files and our own folder never enter the snapshot.
    lvkw_test::write_file(dir / "reaper-kb.ini", "x");
    lvkw_test::write_file(dir / "ReaPack/registry.db", "x");
    lvkw_test::write_file(dir / "ReaPack/Cache/x.xml", "cached");
    // Has the name of a shared file but sits one folder down, so it does belong in the snapshot:
    // the rule goes by path, not by name alone.
    lvkw_test::write_file(dir / "Sub/reaper.ini", "deep");
    lvkw_test::write_file(app_dir(dir) / "state.json", "{}");
    fs::create_symlink(dir / "keep.txt", dir / "link.txt");
  }

  Json manifest() const { return Json::parse(lvkw_test::read_file(snapshot / "manifest.json")); }
};

TEST(ProgramSnapshotTest, CopiesAndIndexesWhatTheSkipRuleLeaves) {
  ProgramDirFixture f;
  ASSERT_TRUE(take_snapshot(f.dir, f.snapshot));
  const Json m = f.manifest();
  std::vector<std::string> keys;
  for (const auto& [k, v] : m.items()) keys.push_back(k);
  // The folder list is kept under "/folders"; a relative file path cannot start with a slash, so
  // no file's entry can clash with it.
  const std::vector<std::string> expected = {"/folders", "ReaPack/Cache/x.xml", "Sub/reaper.ini", "keep.txt",
                                             "lib/a.so", "lib/b.so",            "reaper"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(m["/folders"],
            (Json{{"paths", {"Effects", "ReaPack", "ReaPack/Cache", "Scripts", "Sub", "UserPlugins", "lib"}}}));
  const std::string bytes = lvkw_test::read_file(f.snapshot / "manifest.json");
  // The manifest is written in compact form; none of the names here has a space, so one space
  // would mean padding.
  EXPECT_EQ(bytes.find(' '), std::string::npos);
  // An entry is size, modification time and checksum in that order; "a1" gives size 2.
  EXPECT_EQ(m["lib/a.so"][0], 2u);
  EXPECT_EQ(m["lib/a.so"][2], sha("a1"));
  EXPECT_EQ(mode_of(f.snapshot / "lib/a.so"), 0750u);
  EXPECT_FALSE(fs::exists(f.snapshot / "reaper.ini"));
  // A link is kept as a link, never followed, and stays out of the index.
  EXPECT_EQ(fs::read_symlink(f.snapshot / "link.txt"), f.dir / "keep.txt");
  EXPECT_FALSE(fs::exists(f.snapshot / "LV-Kestrelwarden"));
  EXPECT_TRUE(f.skip(f.dir / "ReaPack/registry.db"));
  // The rule compares whole names: "registry.db-wal" and "LV-Kestrelwarden2" merely begin like
  // skipped ones and are kept.
  EXPECT_FALSE(f.skip(f.dir / "ReaPack/registry.db-wal"));
  EXPECT_FALSE(f.skip(f.dir / "LV-Kestrelwarden2/x"));
}

// Undo after a swap that replaced the whole folder brings back the
// snapshot's empty folders too; an older manifest without the folder list
// still restores its files, and a folder without subfolders writes the
// manifest without that key.
TEST(ProgramDiffTest, EmptyFoldersComeBackAfterAWholeFolderSwap) {
  struct Case {
    bool older_manifest;
    std::vector<std::string> back;     // folders that must exist after the undo
    std::vector<std::string> missing;  // folders that must not
  };
  const std::vector<Case> cases = {
      {false, {"Empty", "Deep/er/est", "lib"}, {}},
      {true, {"lib"}, {"Empty", "Deep"}},
  };
  for (const Case& c : cases) {
    ProgramDirFixture f;
    fs::create_directories(f.dir / "Empty");
    fs::create_directories(f.dir / "Deep/er/est");
    ASSERT_TRUE(take_snapshot(f.dir, f.snapshot));
    if (c.older_manifest) {
      Json m = f.manifest();
      // Without this key the manifest looks like one written before folders were listed; "lib"
      // still returns because its files need it, "Empty" and "Deep" do not.
      m.erase("/folders");
      lvkw_test::write_file(f.snapshot / "manifest.json", m.dump());
    }
    // The installer swaps in a new folder: only its own files are left.
    for (const auto& e : fs::directory_iterator(f.dir)) {
      // Our own folder has to survive the swap, since the snapshot lies in it.
      if (e.path().filename() != "LV-Kestrelwarden") fs::remove_all(e.path());
    }
    lvkw_test::write_file(f.dir / "reaper", "new");
    auto diff = program_dir_diff(f.dir, f.snapshot, f.skip);
    ASSERT_TRUE(diff);
    // The lists are passed on unchanged: "reaper" has new content, while the other files of the
    // snapshot are gone from the folder.
    auto left = restore_program_diff(f.dir, f.snapshot, diff->restored, diff->created, diff->removed, diff->polluted);
    ASSERT_TRUE(left);
    EXPECT_TRUE(left->empty());
    EXPECT_EQ(lvkw_test::read_file(f.dir / "lib/a.so"), "a1");
    for (const std::string& rel : c.back) EXPECT_TRUE(fs::is_directory(f.dir / rel)) << rel;
    for (const std::string& rel : c.missing) EXPECT_FALSE(fs::exists(f.dir / rel)) << rel;
  }

  lvkw_test::TempDir tmp;
  lvkw_test::write_file(tmp / "flat/reaper", "r");
  ASSERT_TRUE(take_snapshot(tmp / "flat", tmp / "snap"));
  EXPECT_EQ(lvkw_test::read_file(tmp / "snap/manifest.json").find("/folders"), std::string::npos);
  EXPECT_TRUE(manifest_folders(tmp / "snap").empty());
}

TEST(ProgramSnapshotTest, AFifoNeverHangsOrEntersTheSnapshot) {
  ProgramDirFixture f;
  // Opening a FIFO for reading blocks until a writer comes, so the copy, the checksum and the diff
  // must each look at the file type before they read.
  ASSERT_EQ(::mkfifo((f.dir / "pipe").c_str(), 0600), 0);
  ASSERT_TRUE(take_snapshot(f.dir, f.snapshot));
  EXPECT_FALSE(f.manifest().contains("pipe"));
  EXPECT_FALSE(file_sha(f.dir / "pipe"));
  auto diff = program_dir_diff(f.dir, f.snapshot, f.skip);
  ASSERT_TRUE(diff);
  // The pipe is not reported as created either, so an undo would not try to delete it.
  EXPECT_EQ(*diff, ProgramDiff{});
}

// Sets the access and modification times of `p` to those in `like`, to the nanosecond. A failed
// ASSERT leaves just this helper, not the calling test.
void set_mtime(const fs::path& p, const struct stat& like) {
  const struct timespec times[2] = {like.st_atim, like.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

TEST(ProgramDiffTest, SortsChangesAndRollsBackOnlyWhatStillStands) {
  ProgramDirFixture f;
  ASSERT_TRUE(take_snapshot(f.dir, f.snapshot));
  struct stat keep {};
  ::stat((f.dir / "keep.txt").c_str(), &keep);
  // The installer: rewrites keep.txt with the same size and time, changes
  // a.so and b.so, removes whatsnew-like files, creates two files.
  lvkw_test::write_file(f.dir / "keep.txt", "SAME");
  // Same size (4 bytes) and same time as before: the diff takes the file as unchanged and does not
  // list it, although its content differs.
  set_mtime(f.dir / "keep.txt", keep);
  lvkw_test::write_file(f.dir / "lib/a.so", "a2 longer");
  lvkw_test::write_file(f.dir / "lib/b.so", "b2 longer");
  fs::remove(f.dir / "Sub/reaper.ini");
  fs::remove(f.dir / "ReaPack/Cache/x.xml");
  lvkw_test::write_file(f.dir / "new/deep/c.so", "c");
  lvkw_test::write_file(f.dir / "new/d.so", "d");
  fs::remove(f.snapshot / "lib/b.so");  // its copy is lost: polluted

  auto diff = program_dir_diff(f.dir, f.snapshot, f.skip);
  ASSERT_TRUE(diff) << diff.error().message();
  // The checksum is that of the content found after the installer, not of the snapshot; the
  // restore uses it to tell whether the file still stands as the run left it.
  EXPECT_EQ(diff->restored, (plan::TextPairs{{"lib/a.so", sha("a2 longer")}}));
  auto created = diff->created;
  // Sorted so that the check does not depend on the order in which the folder is walked.
  std::sort(created.begin(), created.end());
  EXPECT_EQ(created, (plan::TextPairs{{"new/d.so", sha("d")}, {"new/deep/c.so", sha("c")}}));
  EXPECT_EQ(diff->removed, (std::vector<std::string>{"ReaPack/Cache/x.xml", "Sub/reaper.ini"}));
  EXPECT_EQ(diff->polluted, std::vector<std::string>{"lib/b.so"});

  // After the run: the user edits a created file and occupies a removed path.
  lvkw_test::write_file(f.dir / "new/d.so", "user");
  lvkw_test::write_file(f.dir / "Sub/reaper.ini", "user");
  ::chmod((f.dir / "lib/a.so").c_str(), 0600);
  auto left = restore_program_diff(f.dir, f.snapshot, diff->restored, diff->created, diff->removed, diff->polluted);
  ASSERT_TRUE(left) << left.error().message();
  auto sorted_left = *left;
  std::sort(sorted_left.begin(), sorted_left.end());
  // "new/d.so" no longer has its recorded checksum, "Sub/reaper.ini" is occupied again and
  // "lib/b.so" has no copy, so these three are left as they are and returned.
  EXPECT_EQ(sorted_left, (std::vector<std::string>{"Sub/reaper.ini", "lib/b.so", "new/d.so"}));
  // Polluted paths come first in the result, ahead of those found changed during the restore.
  EXPECT_EQ(left->front(), "lib/b.so");
  EXPECT_EQ(lvkw_test::read_file(f.dir / "lib/a.so"), "a1");
  // The mode comes from the snapshot's copy and replaces the 0600 set after the run.
  EXPECT_EQ(mode_of(f.dir / "lib/a.so"), 0750u);
  EXPECT_EQ(lvkw_test::read_file(f.dir / "lib/b.so"), "b2 longer");
  EXPECT_EQ(lvkw_test::read_file(f.dir / "ReaPack/Cache/x.xml"), "cached");
  EXPECT_EQ(lvkw_test::read_file(f.dir / "Sub/reaper.ini"), "user");
  EXPECT_EQ(lvkw_test::read_file(f.dir / "new/d.so"), "user");
  // "c.so" was unchanged and is deleted, which empties "new/deep"; "new" itself stays because of
  // the user's "d.so".
  EXPECT_FALSE(fs::exists(f.dir / "new/deep"));
}

TEST(ProgramDiffTest, IntactByHashOrElseBySizeAndTime) {
  ProgramDirFixture f;
  lvkw_test::write_file(f.snapshot / "x", "copy");
  struct stat st {};
  ::stat((f.snapshot / "x").c_str(), &st);
  const std::uint64_t size = 4;
  const std::uint64_t time = mtime_ns(st);
  // A checksum decides when there is one: the second row has the right size and time and still
  // fails. With null in its place size and time must both match, so a time one lower fails. A
  // negative size, a size written as 4.0 and an entry cut short count as not intact.
  const std::vector<std::pair<Json, bool>> cases = {
      {Json::array({size, time, sha("copy")}), true},
      {Json::array({size, time, sha("other")}), false},
      {Json::array({size, time, nullptr}), true},
      {Json::array({size, time - 1, nullptr}), false},
      {Json::array({-4, time, nullptr}), false},
      {Json::array({4.0, time, nullptr}), false},
      {Json::array({size}), false},
  };
  for (const auto& [entry, intact] : cases) {
    SCOPED_TRACE(entry.dump());
    EXPECT_EQ(backup_intact(f.snapshot, "x", entry), intact);
  }
  EXPECT_FALSE(backup_intact(f.snapshot, "missing", Json::array({size, time, nullptr})));
}

TEST(ProgramDiffTest, BrokenManifestMakesEverythingCreated) {
  ProgramDirFixture f;
  ASSERT_TRUE(take_snapshot(f.dir, f.snapshot));
  lvkw_test::write_file(f.snapshot / "manifest.json", "[1,");
  auto diff = program_dir_diff(f.dir, f.snapshot, f.skip);
  ASSERT_TRUE(diff);
  // An unreadable manifest is treated as an empty one, not as an error, so each of the six regular
  // files counts as created: "keep.txt", "reaper", two in "lib", "ReaPack/Cache/x.xml" and
  // "Sub/reaper.ini". The link is not counted.
  EXPECT_EQ(diff->created.size(), 6u);
  EXPECT_TRUE(diff->restored.empty() && diff->removed.empty() && diff->polluted.empty());
}

TEST(ProgramRestoreTest, PathsThatLeaveOrCrossALinkAreLeftAlone) {
  ProgramDirFixture f;
  ASSERT_TRUE(take_snapshot(f.dir, f.snapshot));
  lvkw_test::write_file(f.tmp / "outside/x", "x");
  fs::create_symlink(f.tmp / "outside", f.dir / "out");
  // The checksums given are those of the outside file, so it is the path check and not a mismatch
  // that must stop the first two. One climbs out, one goes through a link, the last is absolute.
  auto left = restore_program_diff(f.dir, f.snapshot, {{"../outside/x", sha("x")}}, {{"out/x", sha("x")}},
                                   {"/etc/passwd"}, {});
  ASSERT_TRUE(left);
  EXPECT_EQ(*left, (std::vector<std::string>{"../outside/x", "out/x", "/etc/passwd"}));
  EXPECT_EQ(lvkw_test::read_file(f.tmp / "outside/x"), "x");
}

TEST(ProgramRestoreTest, AFolderSwappedOutWholeGetsItsLinksBack) {
  ProgramDirFixture f;
  fs::create_symlink("a.so", f.dir / "lib/a-link.so");
  fs::create_symlink("b.so", f.dir / "lib/b-link.so");
  ASSERT_TRUE(take_snapshot(f.dir, f.snapshot));
  // The installer's copy replaces the folder: the old links are gone, and
  // one of their names now holds a link of the new version.
  fs::remove_all(f.dir / "lib");
  fs::remove(f.dir / "link.txt");
  fs::create_directories(f.dir / "lib");
  fs::create_symlink("new.so", f.dir / "lib/b-link.so");
  // Links have no manifest entry, so their return rests on the link copies in the snapshot folder.
  auto diff = program_dir_diff(f.dir, f.snapshot, f.skip);
  ASSERT_TRUE(diff);
  auto left = restore_program_diff(f.dir, f.snapshot, diff->restored, diff->created, diff->removed, diff->polluted);
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->empty());
  EXPECT_EQ(fs::read_symlink(f.dir / "link.txt"), f.dir / "keep.txt");
  EXPECT_EQ(fs::read_symlink(f.dir / "lib/a-link.so"), "a.so");
  EXPECT_EQ(fs::read_symlink(f.dir / "lib/b-link.so"), "new.so");  // what stands now stays
  EXPECT_EQ(lvkw_test::read_file(f.dir / "lib/a.so"), "a1");
  EXPECT_EQ(mode_of(f.dir / "lib/a.so"), 0750u);
}

TEST(ProgramRestoreTest, ASecondRestoreAfterAnInterruptedOneFindsNothingLeft) {
  ProgramDirFixture f;
  ASSERT_TRUE(take_snapshot(f.dir, f.snapshot));
  lvkw_test::write_file(f.dir / "lib/a.so", "a2");
  fs::remove(f.dir / "lib/b.so");
  auto diff = program_dir_diff(f.dir, f.snapshot, f.skip);
  ASSERT_TRUE(diff);
  // On the second pass "a.so" no longer has the recorded checksum and "b.so" is already back. Both
  // equal their snapshot copies, so they must count as done and not as changes made by the user.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    auto left = restore_program_diff(f.dir, f.snapshot, diff->restored, diff->created, diff->removed, diff->polluted);
    ASSERT_TRUE(left);
    EXPECT_TRUE(left->empty());
    EXPECT_EQ(lvkw_test::read_file(f.dir / "lib/a.so"), "a1");
    EXPECT_EQ(lvkw_test::read_file(f.dir / "lib/b.so"), "b1");
  }
}

TEST(PruneTest, RemovesEmptyChainsOnly) {
  lvkw_test::TempDir tmp;
  const fs::path root = tmp / "root";
  fs::create_directories(root / "a/b/c");
  fs::create_directories(root / "d/e");
  lvkw_test::write_file(root / "d/keep", "k");
  fs::create_directories(root / "LV-Kestrelwarden/x/y");
  // The paths name files that are already gone; the climb starts at their parents. "a/b/c" goes
  // completely, "d" stays because of "keep", our own folder stays though its chain is empty, and
  // "top.so" has no parent below the root.
  prune_empty_parents(root, {"a/b/c/gone.so", "d/e/gone.so", "LV-Kestrelwarden/x/y/z", "top.so"});
  EXPECT_FALSE(fs::exists(root / "a"));
  EXPECT_FALSE(fs::exists(root / "d/e"));
  EXPECT_TRUE(fs::exists(root / "d/keep"));
  EXPECT_TRUE(fs::exists(root / "LV-Kestrelwarden/x/y"));
  EXPECT_TRUE(fs::exists(root));
}

TEST(ProgramUndoTest, UndoesADiffRecordOfTheInstallation) {
  ProgramDirFixture f;
  ASSERT_TRUE(take_snapshot(f.dir, f.snapshot));
  lvkw_test::write_file(f.dir / "lib/a.so", "a2 longer");
  lvkw_test::write_file(f.dir / "new.so", "n");
  auto diff = program_dir_diff(f.dir, f.snapshot, f.skip);
  ASSERT_TRUE(diff);
  // Resource folder and program folder are the same here, as in the portable setup of the fixture.
  model::Install install = lvkw_test::install_at(f.dir, f.dir);
  plan::Journal j;
  j.id = kSnapshotRunId;
  j.time = "t";
  j.install_id = install.id;
  j.title = "REAPER";
  // The recorded undo data carries both folder paths and the four lists, so undo needs no new
  // diff.
  j.applied.push_back({plan::Step(plan::RunReaperInstaller{}),
                       plan::ProgramDirDiff{model::path_text(f.dir), model::path_text(f.snapshot), diff->restored,
                                            diff->created, diff->removed, diff->polluted}});
  ASSERT_TRUE(write_journal(f.dir, j));
  j.trusted = true;
  auto report = undo(j, install);
  ASSERT_TRUE(report) << report.error().message();
  // The journal holds one entry, hence the 1, and no path was left behind.
  EXPECT_EQ(*report, (UndoReport{1, {}}));
  EXPECT_EQ(lvkw_test::read_file(f.dir / "lib/a.so"), "a1");
  EXPECT_FALSE(fs::exists(f.dir / "new.so"));
}

}  // namespace
}  // namespace lvkw_core::exec
