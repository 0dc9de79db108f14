/*
 * Runs backup::restore on real folders and archives in a temporary directory and checks what ends
 * up on disk, in the report and in the error text. The Studio fixture builds one installation with
 * its backup folder, register and an outside folder; tests get an archive from made() (registered)
 * or foreign() (not registered), alter the folder, then call Studio::restore with or without
 * trust. The checks look at the resource folder, the safety archives and the private copies left
 * behind. Three C library flush functions are replaced for the whole program, so a test can count
 * the flushes a restore makes.
 */
#include "core/backup/restore.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/backup/create.hpp"
#include "core/backup/listing.hpp"
#include "core/backup/manifest.hpp"
#include "core/backup/names.hpp"
#include "core/backup/register.hpp"
#include "core/exec/work_dirs.hpp"
#include "core/util/time_text.hpp"
#include "tests/support/cancel_when.hpp"
#include "tests/support/command_output.hpp"
#include "tests/support/components.hpp"
#include "tests/support/fake_reaper.hpp"
#include "tests/support/hostile_zip.hpp"
#include "tests/support/running_reaper.hpp"
#include "tests/support/temp_dir.hpp"

// This program's flushes, counted on their way to the kernel.
namespace {
// The counters run for the whole process and are not reset between tests, so a test must read them
// before and after its call and compare the difference.
std::atomic<int> g_fs_flushes{0};    // syncfs: every program's dirty data
std::atomic<int> g_range_flushes{0}; // sync_file_range
std::atomic<int> g_data_flushes{0};  // fdatasync: one file's own data
}  // namespace

// A definition in the program itself takes precedence over the C library's at link time, so calls
// from the linked code arrive here. It forwards through the raw system call because calling syncfs
// again would recurse; syscall() sets errno and returns -1 on failure just as the library function
// does.
extern "C" int syncfs(int fd) {
  g_fs_flushes.fetch_add(1);
  return static_cast<int>(::syscall(SYS_syncfs, fd));
}
extern "C" int sync_file_range(int fd, off64_t offset, off64_t nbytes, unsigned int flags) {
  g_range_flushes.fetch_add(1);
  return static_cast<int>(::syscall(SYS_sync_file_range, fd, offset, nbytes, flags));
}
extern "C" int fdatasync(int fd) {
  g_data_flushes.fetch_add(1);
  return static_cast<int>(::syscall(SYS_fdatasync, fd));
}

namespace lvkw_core::backup {
namespace {

namespace fs = std::filesystem;
using lvkw_test::HostileEntry;
using lvkw_test::mode_bits;
using lvkw_test::names_in;
using lvkw_test::read_file;
using lvkw_test::TempDir;

// Every file below `dir` (links as "-> target") with its content.
std::map<std::string, std::string> tree(const fs::path& dir) {
  // Folders themselves are not recorded, so two trees that differ only by an empty folder compare
  // equal. The error code overloads keep a missing or unreadable folder from throwing: the
  // iterator becomes the end and the map stays as it is, empty for a missing one.
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string rel = fs::relative(it->path(), dir).string();
    // This must come before the regular file test, which follows links and would record the
    // target's content. The iterator does not descend into linked folders either, so a link to the
    // outside folder shows up as one "-> " line.
    if (it->is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      out[rel] = read_file(it->path());
    }
  }
  return out;
}

// Matches on the ending alone, because the part before it depends on the file being restored.
// Leftover links count too, since tree() records them.
bool has_restore_temp(const fs::path& dir) {
  for (const auto& [rel, _] : tree(dir)) {
    if (rel.ends_with(".lvkw-restore")) return true;
  }
  return false;
}

// An installation with a few files, its backup folder and register, and a
// sentinel folder beside it that nothing may touch.
struct Studio {
  // Members are initialised in this order: the paths need tmp and install needs res. Being first
  // also means tmp is destroyed last, after everything that refers to its folder.
  TempDir tmp;
  fs::path res = tmp / "REAPER";
  fs::path root = tmp / "backups";
  fs::path reg = tmp / "data/backups.json";
  fs::path outside = tmp / "outside";
  model::Install install = lvkw_test::install_at(res);
  // Studio::restore passes its address on, so a test can set it before the call, from the progress
  // callback or while the restore runs.
  std::atomic<bool> cancel{false};  // this restore's own

  // The three files under REAPER are the base of the counts in the tests: a backup made from an
  // untouched Studio restores 3, and one extra file makes it 4.
  Studio() {
    tmp.write("REAPER/reaper.ini", "[reaper]\n");
    tmp.write("REAPER/Scripts/tool.lua", "-- tool v1\n");
    tmp.write("REAPER/Data/notes", "notes v1");
    tmp.write("outside/sentinel.txt", "untouched");
  }

  // A backup made by the manager (registered).
  BackupInfo made() {
    // ASSERT cannot be used in a function that returns a value, so a failed backup is recorded
    // with EXPECT and the test goes on with an empty BackupInfo.
    auto info = create(install, root, reg, "manual", nullptr);
    EXPECT_TRUE(info) << info.error().message();
    return info ? *info : BackupInfo{};
  }

  // An archive copied in from elsewhere: the entries, then a manifest of
  // this installation (or of `install_id`).
  std::string foreign(std::vector<HostileEntry> entries, const std::string& install_id = "standard") {
    // The file count is taken before the manifest is appended, so it covers the payload entries
    // alone. Nothing is written to the register, which is why these archives need trust to be
    // restored.
    Manifest m{.created = "2025-03-01T14:05:09Z", .kind = "manual", .label = "REAPER", .install_id = install_id,
               .source = res.string(), .files = entries.size()};
    // The manifest goes last, so an archive of n entries has a progress total of n + 1.
    entries.push_back({.name = std::string(kManifestName), .data = *manifest_text(m)});
    fs::create_directories(root);
    lvkw_test::make_hostile_zip(root / "foreign.zip", entries);
    return "foreign.zip";
  }

  // The backup:: qualifier is needed because this member hides the free function of the same name.
  // The install, root and register are read at each call, so a test may change them between calls.
  Result<RestoreReport> restore(const std::string& name, bool trust, const ProgressFn& progress = nullptr) {
    return backup::restore(install, root, reg, name, trust, progress, &cancel);
  }

  // A restore works from its own copy of the archive in this folder; an empty list afterwards
  // shows that the copy was removed on that path, whether success, refusal or cancel.
  std::vector<std::string> copies() const { return names_in(restore_tmp_dir(reg)); }

  // Found through the listing and not by file name, so an archive counts only when the manager
  // itself lists it for this installation.
  std::vector<std::string> safety_archives() const {
    std::vector<std::string> out;
    for (const BackupInfo& b : list(root, reg, "standard")) {
      if (b.kind == "pre_restore") out.push_back(b.id);
    }
    return out;
  }
};

TEST(RestoreTest, PutsTheArchiveBackOverTheFolderAndKeepsOtherFiles) {
  Studio s;
  const BackupInfo backup = s.made();
  // One change of each kind after the backup: tool.lua and notes are altered, new.lua is added,
  // reaper.ini is removed, and a folder without files is created. The restore must undo the first
  // two, bring back the ini and leave the rest alone.
  s.tmp.write("REAPER/Scripts/tool.lua", "-- tool v2\n");
  s.tmp.write("REAPER/Scripts/new.lua", "-- new\n");
  s.tmp.write("REAPER/Data/notes", "notes v2");
  fs::remove(s.res / "reaper.ini");
  fs::create_directories(s.res / "Empty");

  std::vector<Progress> seen;
  auto report = s.restore(backup.id, false, [&](const Progress& p) { seen.push_back(p); });
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->restored, 3u);
  EXPECT_TRUE(report->failed.empty());
  EXPECT_EQ(read_file(s.res / "Scripts/tool.lua"), "-- tool v1\n");
  EXPECT_EQ(read_file(s.res / "Data/notes"), "notes v1");
  EXPECT_EQ(read_file(s.res / "reaper.ini"), "[reaper]\n");
  EXPECT_EQ(read_file(s.res / "Scripts/new.lua"), "-- new\n");  // not in the archive: stays
  EXPECT_TRUE(fs::is_directory(s.res / "Empty"));
  EXPECT_FALSE(has_restore_temp(s.res));

  // The safety backup holds the folder as it was just before.
  EXPECT_EQ(report->safety.kind, "pre_restore");
  EXPECT_TRUE(report->safety.id.find("_before-restore") != std::string::npos) << report->safety.id;
  EXPECT_TRUE(report->safety.verified);
  EXPECT_EQ(report->safety.files, 3u);  // tool.lua, new.lua, notes: the folder just before
  EXPECT_EQ(s.safety_archives(), std::vector<std::string>{report->safety.id});
  EXPECT_TRUE(s.copies().empty());

  // Three files and the manifest last: the last record has done = total - 1.
  const std::vector<Progress> want = {{.done = 1, .total = 4}, {.done = 2, .total = 4}, {.done = 3, .total = 4}};
  EXPECT_EQ(seen, want);
}

TEST(RestoreTest, FlushesEachRestoredFileAndNeverTheWholeFileSystem) {
  Studio s;
  std::vector<HostileEntry> entries;
  for (int i = 0; i < 150; ++i) {  // more than one batch
    entries.push_back({.name = fmt::format("Data/d{}/f{:03}.txt", i % 3, i), .data = fmt::format("{}", i)});
  }
  const std::string name = s.foreign(entries);
  // Read after the archive is built, so only flushes made during the restore enter the differences
  // below.
  const int fs_before = g_fs_flushes.load(), range_before = g_range_flushes.load(), data_before = g_data_flushes.load();
  auto r = s.restore(name, true);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->restored, 150u);
  EXPECT_EQ(g_fs_flushes.load() - fs_before, 0);
  EXPECT_EQ(g_range_flushes.load() - range_before, 0);
  // A lower bound, because other files may be flushed in the same call; the two counts above must
  // be exactly zero.
  EXPECT_GE(g_data_flushes.load() - data_before, 150);
  // The step of 37 checks files 0, 37, 74, 111 and 148, which lie in d0, d1, d2, d0 and d1, so
  // each of the three folders is sampled.
  for (int i = 0; i < 150; i += 37) {
    EXPECT_EQ(read_file(s.res / fmt::format("Data/d{}/f{:03}.txt", i % 3, i)), fmt::format("{}", i));
  }
}

TEST(RestoreTest, ProgressCountsEveryEntryButSendsOnlyForWriteAttempts) {
  Studio s;
  const std::string name =
      s.foreign({{.name = "Data/"}, {.name = "a.txt", .data = "a"}, {.name = "b.txt", .data = "b"},
                 {.name = "../skipped.txt", .data = "x"}, {.name = "c.txt", .data = "c"}});
  std::vector<Progress> seen;
  auto report = s.restore(name, true, [&](const Progress& p) { seen.push_back(p); });
  ASSERT_TRUE(report) << report.error().message();
  // Six entries with the manifest: the folder is 1, a.txt 2, b.txt 3, the refused path 4, c.txt 5
  // and the manifest 6. The folder and the refused path advance the count without sending a
  // record, which leaves 2, 3 and 5.
  const std::vector<Progress> want = {{.done = 2, .total = 6}, {.done = 3, .total = 6}, {.done = 5, .total = 6}};
  EXPECT_EQ(seen, want);
  EXPECT_EQ(report->restored, 3u);
}

TEST(RestoreTest, ChecksRefuseInOrderBeforeAnythingChanges) {
  struct Case {
    std::string label;
    // It receives the fresh Studio and may write to it, so each case prepares its own archive and
    // returns the name that is passed to restore.
    std::function<std::string(Studio&)> setup;  // the name to restore
    bool trust;
    Error::Kind kind;
    std::string message;
  };
  const std::string changed =
      "unsupported: this backup file was changed after the manager made it (checksum mismatch); it is not restored";
  auto change_bytes = [](Studio& s) {
    const std::string id = s.made().id;
    std::string bytes = read_file(s.root / id);
    // In a ZIP local header the signature takes bytes 0 to 3, then version, flags and method two
    // bytes each, so the time starts at byte 10. The size stays the same, so only the checksum can
    // reveal the change.
    bytes[10] ^= 0x01;  // same size, other bytes: the first entry's time, so the manifest still reads
    s.tmp.write("backups/" + id, bytes);
    return id;
  };
  // Trust lifts just the last refusal, that of an unregistered archive. A bad name, an unreadable
  // archive, a foreign installation and a changed registered archive are refused even with trust
  // set, which is why those cases pass true.
  const std::vector<Case> cases = {
      {"name", [](Studio&) { return "../x.zip"; }, true, Error::Kind::Unsupported, "unsupported: invalid backup name"},
      {"missing", [](Studio&) { return "gone.zip"; }, true, Error::Kind::NotFound, "not found: backup gone.zip"},
      {"no manifest",
       [](Studio& s) {
         lvkw_test::make_hostile_zip(s.root / "bare.zip", {{.name = "a.txt", .data = "a"}});
         return "bare.zip";
       },
       true, Error::Kind::NotFound, "not found: backup bare.zip"},
      {"not a zip", [](Studio& s) { return s.tmp.write("backups/junk.zip", "junk").filename().string(); }, true,
       Error::Kind::NotFound, "not found: backup junk.zip"},
      {"other installation", [](Studio& s) { return s.foreign({{.name = "a.txt", .data = "a"}}, "p-0123456789ab"); },
       true, Error::Kind::Unsupported, "unsupported: this backup belongs to another installation"},
      // Unregistered too, and not trusted: the installation is checked first.
      {"other installation, untrusted",
       [](Studio& s) { return s.foreign({{.name = "a.txt", .data = "a"}}, "p-0123456789ab"); }, false,
       Error::Kind::Unsupported, "unsupported: this backup belongs to another installation"},
      {"changed, trusted", change_bytes, true, Error::Kind::Unsupported, changed},
      {"changed", change_bytes, false, Error::Kind::Unsupported, changed},
      {"copied in", [](Studio& s) { return s.foreign({{.name = "Scripts/tool.lua", .data = "evil"}}); }, false,
       Error::Kind::Unsupported,
       "unsupported: this archive was not made by this manager on this computer; confirm that you trust it to "
       "restore it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Studio s;
    // Some cases write an archive straight into this folder and others leave it alone, so it is
    // created for all of them.
    fs::create_directories(s.root);
    const std::string name = c.setup(s);
    // Taken after the set-up, which may itself make a backup. The comparison covers the whole
    // folder, so even the run.lock file that a restore leaves behind would show if a refusal came
    // too late.
    const auto before = tree(s.res);
    const auto archives = names_in(s.root);
    auto r = s.restore(name, c.trust);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), c.kind);
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(tree(s.res), before);
    EXPECT_EQ(names_in(s.root), archives);  // no safety backup
    EXPECT_TRUE(s.copies().empty());
  }
}

TEST(RestoreTest, ACopiedInArchiveIsRestoredWhenTrusted) {
  Studio s;
  auto r = s.restore(s.foreign({{.name = "Scripts/tool.lua", .data = "-- theirs\n"}}), true);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->restored, 1u);
  EXPECT_EQ(read_file(s.res / "Scripts/tool.lua"), "-- theirs\n");
}

// Info-ZIP's zip -fz writes ZIP64 fields into every header: the central
// directory's sizes are "see ZIP64" markers.
TEST(RestoreTest, AnInfoZipZip64ArchiveIsRestoredWhenTrusted) {
  Studio s;
  std::string tone;
  // Multiplying by an odd number runs through all 256 byte values before repeating, so a byte that
  // is altered or treated as text would show in the comparison.
  for (int i = 0; i < 5000; ++i) tone += static_cast<char>(i * 7);
  const std::string lua = "-- from zip -fz\n" + std::string(3000, '-');
  s.tmp.write("src/Scripts/tool.lua", lua);
  s.tmp.write("src/Data/tone.wav", tone);
  Manifest m{.created = "2025-03-01T14:05:09Z", .kind = "manual", .label = "REAPER", .install_id = "standard",
             .source = s.res.string(), .files = 2};
  s.tmp.write("src/lvkw-backup.json", *manifest_text(m));
  fs::create_directories(s.root);
  // The -n wav option stores tone.wav uncompressed while tool.lua is deflated, so both ways of
  // packing are read through ZIP64 fields. With -D no folder entries are written, which keeps the
  // two payload files equal to the manifest's count, and the manifest is named last.
  const auto zipped = lvkw_test::command_output(
      "cd " + lvkw_test::shell_quote(s.tmp / "src") + " && zip -q -fz -D -n wav -r " +
      lvkw_test::shell_quote(s.root / "fz.zip") + " Scripts Data lvkw-backup.json");
  ASSERT_EQ(zipped.status, 0) << zipped.out;

  auto r = s.restore("fz.zip", true);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->restored, 2u);
  EXPECT_TRUE(r->failed.empty()) << r->failed.front();
  EXPECT_EQ(read_file(s.res / "Scripts/tool.lua"), lua);
  EXPECT_EQ(read_file(s.res / "Data/tone.wav"), tone);
}

// A safety backup that fails after writing its archive takes the archive
// with it: retried restores do not pile up hidden archives.
TEST(RestoreTest, ASafetyBackupThatFailsLeavesNoArchive) {
  Studio s;
  const BackupInfo backup = s.made();
  // The manifest of the safety backup outgrows what a manifest may be.
  s.install.label = std::string(1'000'001, 'x');
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto r = s.restore(backup.id, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "backup written but not readable");
  }
  // The original archive is the only file left after two failed attempts; a leftover from either
  // would appear here.
  EXPECT_EQ(names_in(s.root), std::vector<std::string>{backup.id});
  EXPECT_EQ(read_file(s.res / "Scripts/tool.lua"), "-- tool v1\n");
  EXPECT_TRUE(s.copies().empty());
}

TEST(RestoreTest, RunningReaperRefusesBeforeTheSafetyBackup) {
  Studio s;
  const fs::path program = s.tmp / "opt/REAPER";
  const auto reaper = lvkw_test::make_fake_reaper(program, {.resource_dir = s.res});
  const BackupInfo backup = s.made();
  lvkw_test::RunningReaper proc(reaper.program_dir);

  // Set only after the backup is made, so that the process check concerns the restore and not the
  // preparation.
  s.install.program_dir = reaper.program_dir;
  auto r = s.restore(backup.id, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::ReaperRunning);
  // text() is the detail alone, without the kind that message() puts in front of it.
  EXPECT_EQ(r.error().text(), fmt::format("pid {}", proc.pid()));
  EXPECT_TRUE(s.safety_archives().empty());
  EXPECT_TRUE(s.copies().empty());

  // Without a program folder there is nothing to check.
  s.install.program_dir.reset();
  // The process is still running, since proc lives to the end of the test. The success therefore
  // comes from the missing program folder and not from the program having ended.
  auto ok = s.restore(backup.id, false);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(s.safety_archives().size(), 1u);
}

// A plan run or an undo, of this process or another, holds the installation's
// run lock from its first step to its last: a backup or a restore started
// meanwhile touches nothing, and one under way keeps a run from starting.
TEST(RestoreTest, BackupAndRestoreShareTheRunLockWithRunsAndUndo) {
  Studio s;
  const BackupInfo backup = s.made();
  s.tmp.write("REAPER/Scripts/tool.lua", "-- tool v2\n");
  const std::string busy = "another change is being applied to this installation";
  // The lock is held for as long as the returned object lives, so a caller keeps it in a variable
  // to block others or drops it at once to ask whether it is free.
  const auto run_lock = [&] { return exec::WorkDirs::open(s.res, exec::MissingRoots::Leave); };
  {
    // Its own open file description: flock refuses the others as it would
    // another process's.
    const auto run = run_lock();
    ASSERT_TRUE(run) << run.error().message();
    // The two calls return results of different types; this reduces both to an optional error,
    // empty when the call went through, so that one loop can check them.
    const auto refusal = [](const auto& r) { return r ? std::optional<Error>() : std::optional<Error>(r.error()); };
    // Both calls are made while this list is being built, with run still in scope and its lock
    // held.
    const std::vector<std::pair<std::string, std::optional<Error>>> tries = {
        {"restore", refusal(s.restore(backup.id, false))},
        {"backup", refusal(create(s.install, s.root, s.reg, "manual", nullptr))},
    };
    for (const auto& [what, error] : tries) {
      ASSERT_TRUE(error) << what;
      EXPECT_EQ(error->kind(), Error::Kind::Other) << what;
      EXPECT_EQ(error->message(), busy) << what;
    }
    EXPECT_EQ(names_in(s.root), std::vector<std::string>{backup.id});
    EXPECT_EQ(read_file(s.res / "Scripts/tool.lua"), "-- tool v2\n");
    EXPECT_TRUE(s.copies().empty());
  }
  // Asked from inside their progress: a run cannot start while they work.
  std::vector<std::string> run_answers;
  // Should the lock be granted, it is released again when the callback returns, and "ran" is noted
  // so that the check below fails.
  const ProgressFn try_run = [&](const Progress&) {
    const auto run = run_lock();
    run_answers.push_back(run ? "ran" : run.error().message());
  };
  ASSERT_TRUE(create(s.install, s.root, s.reg, "manual", try_run));
  auto restored = s.restore(backup.id, false, try_run);
  ASSERT_TRUE(restored) << restored.error().message();
  EXPECT_EQ(read_file(s.res / "Scripts/tool.lua"), "-- tool v1\n");
  // Without this the loop below would pass on an empty list if no progress had been reported.
  ASSERT_FALSE(run_answers.empty());
  for (const std::string& answer : run_answers) EXPECT_EQ(answer, busy);
  EXPECT_TRUE(run_lock());  // and it is free again
}

TEST(RestoreTest, HostileEntriesAreRefusedOrDefusedAndNothingOutsideChanges) {
  struct Case {
    std::string label;
    HostileEntry entry;
    // Exactly one of failed and restored is set in each case, and the checks below branch on
    // failed.
    std::optional<std::string> failed;    // the line, or none when restored
    std::optional<std::string> restored;  // where it lands, with its content
    std::function<void(Studio&)> setup = nullptr;
  };
  // The replacement character U+FFFD in UTF-8, which stands in the restored name where the entry
  // had a byte that is not valid UTF-8.
  const std::string fffd = "\xEF\xBF\xBD";
  // The NUL case gives explicit lengths because a plain literal would end at the NUL: 3 bytes for
  // the name, and 16 for the line, which is 3 plus the 13 of ": unsafe path". The planted link
  // uses the temporary name of tool.lua, where .lvkw-restore replaces the extension.
  const std::vector<Case> cases = {
      {"climb", {.name = "../evil.txt", .data = "x"}, "../evil.txt: unsafe path", {}},
      {"absolute", {.name = "/etc/x", .data = "x"}, "/etc/x: unsafe path", {}},
      {"climb inside", {.name = "a/../../x", .data = "x"}, "a/../../x: unsafe path", {}},
      {"empty", {.name = "", .data = "x"}, ": unsafe path", {}},
      {"dot", {.name = ".", .data = "x"}, ".: unsafe path", {}},
      {"nul", {.name = std::string("a\0b", 3), .data = "x"}, std::string("a\0b: unsafe path", 16), {}},
      {"drive", {.name = "C:x", .data = "x"}, "C:x: unsafe path", {}},
      {"backslash", {.name = "a\\b", .data = "x"}, "a\\b: unsafe path", {}},
      {"journal", {.name = "LV-Kestrelwarden/journal/x.json", .data = "{}"},
       "LV-Kestrelwarden/journal/x.json: unsafe path", {}},
      {"state", {.name = "lv-kestrelwarden/state.json", .data = "{}"}, "lv-kestrelwarden/state.json: unsafe path", {}},
      {"backup folder", {.name = "Backups/x.zip", .data = "x"}, "Backups/x.zip: unsafe path", {},
       [](Studio& s) { s.root = s.res / "Backups"; }},
      // The backup folder is the resource folder: nothing is excluded as a
      // folder, yet the archives listed in the register are never written.
      {"registered archive", {.name = "old.zip", .data = "x"}, "old.zip: unsafe path", {},
       [](Studio& s) {
         s.root = s.res;
         s.tmp.write("REAPER/old.zip", "an archive");
         // The size matches the 10 characters of "an archive" written above.
         const Known known{.size = 10, .sha256 = std::string(64, '0')};
         // ASSERT works here because the lambda returns nothing; on failure it leaves the lambda
         // only, not the test.
         ASSERT_TRUE(reg_save(s.reg, {{reg_key(s.res / "old.zip"), known}}));
       }},
      {"linked folder", {.name = "Linked/x.txt", .data = "x"}, "Linked/x.txt: path crosses a link", {},
       [](Studio& s) { fs::create_directory_symlink(s.outside, s.res / "Linked"); }},
      {"planted temporary", {.name = "Scripts/tool.lua", .data = "-- restored\n"}, {}, "Scripts/tool.lua",
       [](Studio& s) { fs::create_symlink(s.outside / "sentinel.txt", s.res / "Scripts/tool.lvkw-restore"); }},
      {"symlink entry", {.name = "Scripts/alias.lua", .data = "../../outside/sentinel.txt", .symlink = true}, {},
       "Scripts/alias.lua"},
      {"invalid utf-8", {.name = "Data/\xFFname.txt", .data = "x"}, {}, "Data/" + fffd + "name.txt"},
      {"dot parts", {.name = "./Data//x.txt", .data = "x"}, {}, "Data/x.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Studio s;
    // Must run before foreign(), which writes into s.root, because two of the set-ups move that
    // folder.
    if (c.setup) c.setup(s);
    // The hostile entry sits between two ordinary ones, so the checks on first.txt and last.lua
    // show that a refusal neither undoes earlier work nor stops later work.
    const std::string name = s.foreign(
        {{.name = "first.txt", .data = "1"}, c.entry, {.name = "Scripts/last.lua", .data = "-- last\n"}});
    const auto outside = tree(s.outside);
    auto r = s.restore(name, true);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(read_file(s.res / "first.txt"), "1");
    EXPECT_EQ(read_file(s.res / "Scripts/last.lua"), "-- last\n");
    if (c.failed) {
      EXPECT_EQ(r->failed, std::vector<std::string>{*c.failed});
      EXPECT_EQ(r->restored, 2u);
    } else {
      EXPECT_TRUE(r->failed.empty()) << r->failed.front();
      EXPECT_EQ(r->restored, 3u);
      const fs::path landed = s.res / *c.restored;
      // Checked separately because read_file would follow a link. A symlink entry must land as a
      // regular file whose content is the target's text, not as a way to the sentinel.
      EXPECT_FALSE(fs::is_symlink(landed));
      EXPECT_EQ(read_file(landed), c.entry.data);
    }
    EXPECT_EQ(tree(s.outside), outside);
    // This is where ../evil.txt would land, one level above the resource folder.
    EXPECT_FALSE(fs::exists(s.tmp / "evil.txt"));
    // The application's folder holds the run lock alone.
    EXPECT_EQ(names_in(s.res / "LV-Kestrelwarden"), std::vector<std::string>{"run.lock"});
    // The spelling in lower case is refused as well; on a file system that distinguishes case it
    // would otherwise become a second folder.
    EXPECT_FALSE(fs::exists(s.res / "lv-kestrelwarden"));
    EXPECT_FALSE(fs::exists(s.root / "x.zip"));
    EXPECT_FALSE(fs::is_symlink(s.res / "Scripts/tool.lvkw-restore"));
    EXPECT_FALSE(has_restore_temp(s.res));
    EXPECT_TRUE(s.copies().empty());
  }
}

TEST(RestoreTest, TheFreshSafetyArchiveCannotBeOverwrittenByAGuessedName) {
  Studio s;
  s.root = s.res;  // the backup folder is the resource folder
  // Its name follows the clock: an archive can carry every name of the next
  // few seconds.
  std::vector<HostileEntry> entries;
  const auto now = std::chrono::system_clock::now();
  // Covers the current second and the four after it, so the safety backup must start within that
  // time for one of the five names to be its own.
  for (int ahead = 0; ahead < 5; ++ahead) {
    const std::string created = util::now_text([&] { return now + std::chrono::seconds(ahead); });
    entries.push_back({.name = archive_name(created, s.install.label, "pre_restore"), .data = "planted"});
  }
  auto r = s.restore(s.foreign(entries), true);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->restored, 4u);  // the names that were not its own
  // The one name that matches the fresh archive is refused, which leaves 5 - 1 = 4 entries
  // restored above.
  EXPECT_EQ(r->failed, std::vector<std::string>{r->safety.id + ": unsafe path"});
  const auto listed = list(s.root, s.reg, "standard");
  const auto safety = std::ranges::find(listed, r->safety.id, &BackupInfo::id);
  ASSERT_NE(safety, listed.end());
  EXPECT_TRUE(safety->verified);
  EXPECT_EQ(safety->kind, "pre_restore");
}

TEST(RestoreTest, AnEntryThatFailsToWriteIsOneLineAndLeavesNoTemporary) {
  const std::string text(1700, 'a');
  struct Case {
    std::string label;
    HostileEntry entry;
    std::string failed;
  };
  // The first entry records 1700 bytes but carries 1200, the second has all its bytes but a
  // checksum that does not fit them, and the third has sound data but the name of a folder that
  // Studio created.
  const std::vector<Case> cases = {
      {"truncated", {.name = "Scripts/tool.lua", .data = text.substr(0, 1200), .size = 1700},
       "Scripts/tool.lua: entry data shorter than recorded"},
      {"crc", {.name = "Scripts/tool.lua", .data = text, .crc = 0x12345678}, "Scripts/tool.lua: CRC-32 mismatch"},
      // The OS error's own text, without its number.
      {"folder in the way", {.name = "Scripts", .data = text}, "Scripts: Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Studio s;
    auto r = s.restore(s.foreign({c.entry, {.name = "after.txt", .data = "after"}}), true);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->failed, std::vector<std::string>{c.failed});
    EXPECT_EQ(r->restored, 1u);
    // The old file survives because new data goes into a temporary beside it, which takes over the
    // name only once the entry is complete.
    EXPECT_EQ(read_file(s.res / "Scripts/tool.lua"), "-- tool v1\n");
    EXPECT_EQ(read_file(s.res / "after.txt"), "after");
    EXPECT_FALSE(has_restore_temp(s.res));
  }
}

TEST(RestoreTest, AnEntryTheReaderCannotOpenEndsTheRestore) {
  // Unlike the damaged data in the test before, these entries cannot be opened at all, so the
  // whole call returns a parse error instead of adding a line to failed.
  const std::vector<std::pair<std::string, HostileEntry>> cases = {
      {"parse zip: unsupported compression method 12", {.name = "mid.txt", .data = "m", .method = 12}},
      {"parse zip: encrypted entry", {.name = "mid.txt", .data = "m", .encrypted = true}},
  };
  for (const auto& [message, entry] : cases) {
    SCOPED_TRACE(message);
    Studio s;
    auto r = s.restore(s.foreign({{.name = "before.txt", .data = "b"}, entry, {.name = "after.txt", .data = "a"}}),
                       true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), Error::Kind::Parse);
    EXPECT_EQ(r.error().message(), message);
    // There is no roll-back: the entry before the bad one stays in place, and the safety archive
    // checked below holds the state from before the restore.
    EXPECT_EQ(read_file(s.res / "before.txt"), "b");
    EXPECT_FALSE(fs::exists(s.res / "mid.txt"));
    EXPECT_FALSE(fs::exists(s.res / "after.txt"));
    EXPECT_FALSE(has_restore_temp(s.res));
    EXPECT_EQ(s.safety_archives().size(), 1u);
    EXPECT_TRUE(s.copies().empty());
  }
}

TEST(RestoreTest, CancelDuringTheSafetyBackupExtractsNothing) {
  Studio s;
  const std::string name = s.foreign({{.name = "Scripts/tool.lua", .data = "-- theirs\n"}});
  // Set before the call, so the flag is already up when the safety backup starts and no archive of
  // that kind may remain.
  s.cancel.store(true);
  auto r = s.restore(name, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "cancelled: cancelled");
  EXPECT_EQ(read_file(s.res / "Scripts/tool.lua"), "-- tool v1\n");
  EXPECT_TRUE(s.safety_archives().empty());
  EXPECT_TRUE(s.copies().empty());
}

TEST(RestoreTest, CancelDuringExtractionKeepsWhatWasWritten) {
  Studio s;
  const std::string name =
      s.foreign({{.name = "a.txt", .data = "a"}, {.name = "b.txt", .data = "b"}, {.name = "c.txt", .data = "c"}});
  auto r = s.restore(name, true, [&](const Progress& p) {
    // The record for a.txt arrives with done = 1, and the flag it raises has to be noticed before
    // b.txt is written.
    if (p.done == 1) s.cancel.store(true);
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::Cancelled);
  EXPECT_EQ(r.error().text(), "cancelled");
  EXPECT_EQ(read_file(s.res / "a.txt"), "a");
  EXPECT_FALSE(fs::exists(s.res / "b.txt"));
  // A cancel during extraction keeps the safety archive, since the folder has already been changed
  // by then.
  EXPECT_EQ(s.safety_archives().size(), 1u);
  EXPECT_TRUE(s.copies().empty());
  EXPECT_TRUE(s.cancel.load());  // read, never cleared
}

TEST(RestoreTest, CancelAfterManyFilesKeepsEveryFileWrittenAndNoTemporary) {
  Studio s;
  std::vector<HostileEntry> entries;
  for (int i = 0; i < 150; ++i) {
    entries.push_back({.name = fmt::format("Data/f{:03}.txt", i), .data = fmt::format("{}", i)});
  }
  auto r = s.restore(s.foreign(entries), true, [&](const Progress& p) {
    // The archive has no folder entries, so file i reports done = i + 1: at 100 the last file
    // written is f099. Files that were complete but still waiting for their rename must land as
    // well.
    if (p.done == 100) s.cancel.store(true);
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::Cancelled);
  for (int i = 0; i < 150; ++i) {
    const fs::path file = s.res / fmt::format("Data/f{:03}.txt", i);
    if (i < 100) {
      EXPECT_EQ(read_file(file), fmt::format("{}", i));
    } else {
      EXPECT_FALSE(fs::exists(file)) << file;
    }
  }
  EXPECT_FALSE(has_restore_temp(s.res));
}

// Files wait to be renamed together: what one entry writes must still look
// as if every earlier entry were already in place.
TEST(RestoreTest, EntriesLandAsIfWrittenOneAfterAnother) {
  struct Case {
    std::string label;
    std::vector<HostileEntry> entries;
    std::map<std::string, std::string> landed;  // below the resource folder
    std::vector<std::string> failed;
  };
  // In the second case both files would use x.lvkw-restore, so the first must have left that name
  // before the second is written. In the third, a has to be in place as a file for a/b to fail on
  // it. In the last, the failed rename of Scripts must be reported ahead of the refusal that
  // follows it.
  const std::vector<Case> cases = {
      {"same name twice: the later wins",
       {{.name = "a.txt", .data = "first"}, {.name = "a.txt", .data = "second"}},
       {{"a.txt", "second"}},
       {}},
      {"one temporary name for two files",
       {{.name = "x.lua", .data = "lua"}, {.name = "x.txt", .data = "txt"}},
       {{"x.lua", "lua"}, {"x.txt", "txt"}},
       {}},
      {"a file, then a file below it",
       {{.name = "a", .data = "file"}, {.name = "a/b", .data = "below"}},
       {{"a", "file"}},
       {"a/b: Not a directory"}},
      // A rename that fails keeps its line before the lines of later entries.
      {"lines in archive order",
       {{.name = "Scripts", .data = "x"}, {.name = "../evil.txt", .data = "x"}, {.name = "z.txt", .data = "z"}},
       {{"z.txt", "z"}},
       {"Scripts: Is a directory", "../evil.txt: unsafe path"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Studio s;
    auto r = s.restore(s.foreign(c.entries), true);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->failed, c.failed);
    // Counts entries and not files: when a.txt comes twice, 2 - 0 = 2 are restored although one
    // file remains.
    EXPECT_EQ(r->restored, c.entries.size() - c.failed.size());
    for (const auto& [rel, data] : c.landed) EXPECT_EQ(read_file(s.res / rel), data) << rel;
    EXPECT_FALSE(has_restore_temp(s.res));
  }
}

TEST(RestoreTest, CancelStopsInsideOneLargeEntryAndWhileTheArchiveIsCopied) {
  {
    SCOPED_TRACE("inside one large entry, the last one");
    Studio s;
    const std::string name = s.foreign({{.name = "a.txt", .data = "a"},
                                        {.name = "Data/big.bin", .data = std::string(32u << 20, '\0')}});
    // Raises the flag once the temporary has grown past 1 MiB of the entry's 32 MiB, when the
    // copying of this one entry is well under way.
    lvkw_test::CancelWhen watcher(s.cancel,
                                  [&] { return lvkw_test::size_now(s.res / "Data/big.lvkw-restore") > (1u << 20); });
    auto r = s.restore(name, true);
    // Checked first: had the extraction finished before the watcher saw the temporary, the checks
    // below would say nothing about stopping midway.
    ASSERT_TRUE(watcher.fired());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "cancelled: cancelled");
    EXPECT_EQ(read_file(s.res / "a.txt"), "a");  // written before: stays
    // Shows that the stop came inside the entry; a check made only between entries would have let
    // big.bin be completed.
    EXPECT_FALSE(fs::exists(s.res / "Data/big.bin"));
    EXPECT_FALSE(has_restore_temp(s.res));
    EXPECT_TRUE(s.copies().empty());
  }
  {
    SCOPED_TRACE("while the archive is copied and hashed");
    Studio s;
    // Stored without compression, so the archive itself is a little over 9 MiB and copying it
    // takes real work.
    const std::string name = s.foreign({{.name = "song.wav", .data = std::string(9u << 20, 'w'), .deflate = false}});
    s.cancel.store(true);
    // Called directly, so that the cancel is answered by the copying step and not by the safety
    // backup.
    auto copied = private_copy(s.root / name, name, restore_tmp_dir(s.reg), &s.cancel);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().message(), "cancelled: cancelled");
    EXPECT_TRUE(s.copies().empty());
  }
}

TEST(RestoreTest, ANameAtTheLengthLimitIsRestoredThroughAShortTemporary) {
  struct Case {
    const char* label;
    std::string name;
  };
  std::string cyrillic;
  // The stem comes to 124 * 2 = 248 bytes. Adding the 13 bytes of .lvkw-restore would give 261,
  // past the usual limit of 255 for a name, so the temporary cannot be built from the whole stem.
  for (int i = 0; i < 124; ++i) cyrillic += "\u0436";  // two bytes each
  const std::vector<Case> cases = {
      {"252 bytes with a short extension", cyrillic + ".txt"},
      {"255 bytes", cyrillic + "abc.txt"},
      {"no extension", cyrillic + "abcdefg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Studio s;
    s.tmp.write(fs::path("REAPER/Data") / c.name, "mine v1");
    const BackupInfo backup = s.made();
    s.tmp.write(fs::path("REAPER/Data") / c.name, "mine v2");
    auto r = s.restore(backup.id, false);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(r->failed.empty()) << r->failed.front();
    // The three files of Studio and the one with the long name.
    EXPECT_EQ(r->restored, 4u);
    EXPECT_EQ(read_file(s.res / "Data" / c.name), "mine v1");
    EXPECT_FALSE(has_restore_temp(s.res));
  }
}

TEST(RestoreTest, PrivateCopyIsPrivateAndCopiesOfDeadProcessesGo) {
  Studio s;
  const BackupInfo backup = s.made();
  const fs::path tmp_dir = restore_tmp_dir(s.reg);
  const std::string dead = fmt::format("restore-{}.zip", lvkw_test::dead_pid());
  const std::string live = fmt::format("restore-{}.zip", ::getppid());
  // The copies are named after the process that made them. The parent of this test is surely
  // alive, so its copy stands for one still in use, while the dead process's copy may be removed.
  s.tmp.write(tmp_dir.lexically_relative(s.tmp.path()) / dead, "left by a killed restore");
  s.tmp.write(tmp_dir.lexically_relative(s.tmp.path()) / live, "another process's");
  s.tmp.write(tmp_dir.lexically_relative(s.tmp.path()) / "notes.txt", "not a copy");

  std::optional<unsigned> mode;
  const fs::path own = tmp_dir / fmt::format("restore-{}.zip", ::getpid());
  // The copy exists only while the restore runs, so its mode is read from inside the callback. If
  // no progress came, mode would stay empty and the comparison below would fail.
  auto r = s.restore(backup.id, false, [&](const Progress&) { mode = mode_bits(own); });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(mode, 0600u);
  // The dead process's copy and the restore's own are gone; the live one and the unrelated file
  // stay.
  EXPECT_EQ(names_in(tmp_dir), (std::vector<std::string>{"notes.txt", live}));
}

}  // namespace
}  // namespace lvkw_core::backup
