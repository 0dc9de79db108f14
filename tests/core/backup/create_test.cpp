#include "core/backup/create.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/backup/manifest.hpp"
#include "core/backup/register.hpp"
#include "core/util/hash.hpp"
#include "core/util/unique_fd.hpp"
#include "core/util/zip_read.hpp"
#include "tests/support/cancel_when.hpp"
#include "tests/support/command_output.hpp"
#include "tests/support/components.hpp"
#include "tests/support/gate.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_core::backup {
namespace {

namespace fs = std::filesystem;
using lvkw_test::command_output;
using lvkw_test::install_at;
using lvkw_test::mode_bits;
using lvkw_test::names_in;
using lvkw_test::shell_quote;
using lvkw_test::TempDir;

struct Listed {
  std::string name;
  std::uint16_t method;
  std::uint16_t flags;
};

std::vector<Listed> entries_of(const fs::path& zip) {
  std::vector<Listed> out;
  auto reader = util::zip_read::ZipReader::open(zip);
  EXPECT_TRUE(reader);
  if (!reader) return out;
  auto all = util::zip_read::entries(*reader);
  EXPECT_TRUE(all);
  for (const auto& e : *all) out.push_back({e.name, e.method, e.flags});
  return out;
}

TEST(CreateBackupTest, WritesTheFolderSortedWithManifestLastAndRegistersIt) {
  TempDir tmp;
  const fs::path res = tmp / "REAPER";
  tmp.write("REAPER/reaper.ini", "[reaper]\n");
  tmp.write("REAPER/B.ini", "b");
  tmp.write("REAPER/Effects/x.jsfx", "x");
  tmp.write("REAPER/Effects-old/y", "y");
  tmp.write("REAPER/Scripts/song.FLAC", "flac");
  tmp.write("REAPER/Scripts/LV-Kestrelwarden/kept.lua", "kept");
  tmp.write("REAPER/LV-KESTRELWARDEN/state.json", "left out");
  tmp.write("REAPER/Data/stale.zip.part", "left out");
  tmp.write("REAPER/Backups/old.zip", "left out");  // the backup folder inside
  fs::create_directories(res / "Empty");
  ASSERT_EQ(::symlink("reaper.ini", (res / "link.ini").c_str()), 0);
  ASSERT_EQ(::symlink("Effects", (res / "LinkDir").c_str()), 0);
  ASSERT_EQ(::mkfifo((res / "pipe").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("nowhere", (res / "dangling").c_str()), 0);

  std::vector<Progress> seen;
  const fs::path reg_path = tmp / "data/backups.json";
  auto info = create(install_at(res), res / "Backups", reg_path, "manual",
                     [&](const Progress& p) { seen.push_back(p); });
  ASSERT_TRUE(info) << info.error().message();

  const fs::path zip = res / "Backups" / info->id;
  EXPECT_TRUE(info->id.ends_with("_REAPER.zip")) << info->id;
  EXPECT_EQ(names_in(res / "Backups"), (std::vector<std::string>{info->id, "old.zip"}));
  EXPECT_EQ(mode_bits(zip), 0600u);

  const std::vector<std::string> want_names = {"B.ini", "Effects-old/y", "Effects/x.jsfx", "Scripts/LV-Kestrelwarden/kept.lua",
                                               "Scripts/song.FLAC", "reaper.ini", "lvkw-backup.json"};
  const auto listed = entries_of(zip);
  ASSERT_EQ(listed.size(), want_names.size());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(listed[i].name, want_names[i]);
    EXPECT_EQ(listed[i].method, listed[i].name == "Scripts/song.FLAC" ? 0 : 8) << listed[i].name;
  }

  const auto manifest = read_manifest(zip);
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->kind, "manual");
  EXPECT_EQ(manifest->label, "REAPER");
  EXPECT_EQ(manifest->install_id, "standard");
  EXPECT_EQ(manifest->source, res.native());
  EXPECT_EQ(manifest->files, 6u);
  EXPECT_EQ(manifest->bytes, 9u + 1 + 1 + 1 + 4 + 4);
  EXPECT_EQ(manifest->skipped, 0u);
  EXPECT_EQ(info->created, manifest->created);
  EXPECT_TRUE(info->verified);
  EXPECT_EQ(info->size, fs::file_size(zip));

  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen.back(), (Progress{.done = 6, .total = 6, .bytes_done = 20, .bytes_total = 20}));
  EXPECT_EQ(seen.front().done, 1u);

  const Register reg = reg_load(reg_path);
  ASSERT_EQ(reg.count(reg_key(zip)), 1u);
  EXPECT_EQ(reg.at(reg_key(zip)).size, info->size);
  EXPECT_EQ(reg.at(reg_key(zip)).sha256, *util::hash::sha256_file(zip));

  const auto test = command_output("unzip -t " + shell_quote(zip));
  EXPECT_EQ(test.status, 0) << test.out;
}

TEST(CreateBackupTest, NonUtf8NamesAreStoredAsReplacementWithTheUtf8Flag) {
  TempDir tmp;
  tmp.write("REAPER/a\xFF.txt", "x");
  auto info = create(install_at(tmp / "REAPER"), tmp / "b", tmp / "backups.json", "manual", nullptr);
  ASSERT_TRUE(info) << info.error().message();
  const auto listed = entries_of(tmp / "b" / info->id);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].name, "a\xEF\xBF\xBD.txt");
  EXPECT_NE(listed[0].flags & 0x0800, 0);
  EXPECT_EQ(listed[1].flags & 0x0800, 0);  // the manifest's name is ASCII
}

TEST(CreateBackupTest, FilesThatChangeAfterTheScanAreSkippedOrCountedAsRead) {
  TempDir tmp;
  const fs::path res = tmp / "REAPER";
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) tmp.write(fs::path("REAPER") / name, "12345");
  bool changed = false;
  std::vector<Progress> seen;
  auto info = create(install_at(res), tmp / "b", tmp / "backups.json", "manual", [&](const Progress& p) {
    seen.push_back(p);
    if (changed) return;
    changed = true;
    fs::remove(res / "b.txt");
    fs::remove(res / "c.txt");
    ASSERT_EQ(::mkfifo((res / "c.txt").c_str(), 0600), 0);
    fs::remove(res / "d.txt");
    ASSERT_EQ(::symlink("a.txt", (res / "d.txt").c_str()), 0);
    std::ofstream(res / "e.txt", std::ios::app) << "678";
  });
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->files, 2u);
  EXPECT_EQ(info->skipped, 3u);
  EXPECT_EQ(info->bytes, 13u);  // e.txt grew: more bytes read than scanned
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen.back(), (Progress{.done = 2, .total = 5, .bytes_done = 10, .bytes_total = 25}));
  const auto listed = entries_of(tmp / "b" / info->id);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[1].name, "e.txt");
}

TEST(CreateBackupTest, AFolderThatCannotBeListedIsCounted) {
  TempDir tmp;
  const fs::path res = tmp / "REAPER";
  tmp.write("REAPER/a.txt", "a");
  // A folder whose path is too long to open (the scan opens folders by
  // path); this fails even for root, where permission bits would not.
  fs::path deep = res;
  const std::string part(200, 'd');
  int fd = ::open(res.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < 25; ++i) {
    ASSERT_EQ(::mkdirat(fd, part.c_str(), 0700), 0);
    const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
  }
  ::close(fd);
  auto info = create(install_at(res), tmp / "b", tmp / "backups.json", "manual", nullptr);
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->files, 1u);
  EXPECT_EQ(info->skipped, 1u);
  // Clean-up needs the same care.
  ASSERT_EQ(std::system(("rm -rf " + shell_quote(res)).c_str()), 0);
}

TEST(CreateBackupTest, EmptyFolderGivesTheManifestAlone) {
  TempDir tmp;
  fs::create_directories(tmp / "REAPER");
  int calls = 0;
  auto info = create(install_at(tmp / "REAPER"), tmp / "b", tmp / "backups.json", "pre_restore",
                     [&](const Progress&) { ++calls; });
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(info->files, 0u);
  EXPECT_TRUE(info->id.ends_with("_REAPER_before-restore.zip"));
  const auto listed = entries_of(tmp / "b" / info->id);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "lvkw-backup.json");
}

TEST(CreateBackupTest, BackupFolderEqualToTheResourceFolderBacksUpEarlierArchives) {
  TempDir tmp;
  const fs::path res = tmp / "REAPER";
  tmp.write("REAPER/a.txt", "a");
  auto first = create(install_at(res), res, tmp / "backups.json", "manual", nullptr);
  ASSERT_TRUE(first);
  tmp.write("REAPER/z.zip.part", "unfinished");
  auto second = create(install_at(res), res, tmp / "backups.json", "manual", nullptr);
  ASSERT_TRUE(second);
  EXPECT_NE(second->id, first->id);
  const auto listed = entries_of(res / second->id);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].name, first->id);
  EXPECT_EQ(listed[1].name, "a.txt");
  EXPECT_EQ(reg_load(tmp / "backups.json").size(), 2u);
}

TEST(CreateBackupTest, CancelLeavesNothing) {
  TempDir tmp;
  std::atomic<bool> cancel{false};
  tmp.write("REAPER/a.txt", "a");
  tmp.write("REAPER/b.txt", "b");
  auto info = create(
      install_at(tmp / "REAPER"), tmp / "b", tmp / "backups.json", "manual",
      [&](const Progress&) { cancel.store(true); }, &cancel);
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().message(), "cancelled: cancelled");
  EXPECT_TRUE(names_in(tmp / "b").empty());
  EXPECT_FALSE(fs::exists(tmp / "backups.json"));
  EXPECT_TRUE(cancel.load());  // read, never cleared
}

TEST(CreateBackupTest, AFailureAfterTheArchiveIsWrittenRemovesIt) {
  struct Case {
    std::string label;
    std::string install_label;
    std::string register_rel;
    Error::Kind kind;
    std::string text;  // for Io, the path relative to the temporary folder
  };
  // A label past the manifest's limit makes the archive unreadable as a
  // backup; a file where the register's folder belongs makes it unsavable.
  const std::vector<Case> cases = {
      {"not readable", std::string(1'000'001, 'x'), "backups.json", Error::Kind::Other,
       "backup written but not readable"},
      {"register not saved", "REAPER", "file/backups.json", Error::Kind::Io, "file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir tmp;
    tmp.write("REAPER/a.txt", "a");
    tmp.write("file", "");
    model::Install install = install_at(tmp / "REAPER");
    install.label = c.install_label;
    auto info = create(install, tmp / "b", tmp / c.register_rel, "manual", nullptr);
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().kind(), c.kind);
    EXPECT_EQ(info.error().text(), c.kind == Error::Kind::Io ? (tmp / c.text).native() : c.text);
    EXPECT_TRUE(names_in(tmp / "b").empty());
    EXPECT_FALSE(fs::exists(tmp / "backups.json"));
  }
}

// A part file in `dir` that has grown past `bytes`.
bool part_past(const fs::path& dir, std::uintmax_t bytes) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (it->path().extension() == ".part" && lvkw_test::size_now(it->path()) > bytes) return true;
  }
  return false;
}

TEST(CreateBackupTest, CancelStopsInsideOneLargeFileAndWhileTheArchiveIsHashed) {
  {
    SCOPED_TRACE("inside one large file");
    TempDir tmp;
    const fs::path big = tmp.write("REAPER/Data/big.wav", "");
    fs::resize_file(big, 512u << 20);  // sparse: cheap to make, slow enough to read whole
    std::atomic<bool> cancel{false};
    lvkw_test::CancelWhen watcher(cancel, [&] { return part_past(tmp / "b", 1u << 20); });
    auto info = create(install_at(tmp / "REAPER"), tmp / "b", tmp / "backups.json", "manual", nullptr, &cancel);
    ASSERT_TRUE(watcher.fired());
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().message(), "cancelled: cancelled");
    EXPECT_TRUE(names_in(tmp / "b").empty());
    EXPECT_FALSE(fs::exists(tmp / "backups.json"));
  }
  {
    SCOPED_TRACE("while the finished archive is hashed");
    TempDir tmp;
    std::atomic<bool> cancel{false};
    tmp.write("REAPER/song.wav", std::string(9u << 20, 'w'));  // stored: the archive is as large
    auto info = create(
        install_at(tmp / "REAPER"), tmp / "b", tmp / "backups.json", "manual",
        [&](const Progress&) { cancel.store(true); }, &cancel);
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().message(), "cancelled: cancelled");
    EXPECT_FALSE(fs::exists(tmp / "backups.json"));  // never registered
  }
}

TEST(CreateBackupTest, CreatesAtOnceKeepEachOthersRegisterEntries) {
  TempDir tmp;
  constexpr int kCreates = 3;
  std::vector<model::Install> installs;
  for (int i = 0; i < kCreates; ++i) {
    const std::string folder = fmt::format("REAPER{}", i);
    // Stored and large enough that each create hashes while the others save.
    tmp.write(folder + "/take.wav", std::string(12u << 20, static_cast<char>('a' + i)));
    model::Install install = install_at(tmp / folder);
    install.id = folder;
    install.label = folder;
    installs.push_back(install);
  }
  lvkw_test::Gate start;
  std::vector<Result<BackupInfo>> made(kCreates);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCreates; ++i) {
    const auto at = static_cast<std::size_t>(i);
    threads.emplace_back([&, at] {
      start.wait();
      made[at] = create(installs[at], tmp / "b", tmp / "backups.json", "manual", nullptr);
    });
  }
  start.open();
  for (std::thread& t : threads) t.join();
  const Register reg = reg_load(tmp / "backups.json");
  EXPECT_EQ(reg.size(), static_cast<std::size_t>(kCreates));
  for (const auto& info : made) {
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_TRUE(info->verified);
    EXPECT_TRUE(reg.contains(reg_key(tmp / "b" / info->id))) << info->id;
  }
}

TEST(CreateBackupTest, PartFilesOfGoneCreatesAreRemovedFirst) {
  TempDir tmp;
  tmp.write("REAPER/a.txt", "a");
  const fs::path root = tmp / "b";
  const std::string dead = "2025-03-01_14-05-09_Studio.zip.part";
  const std::string held = "2025-03-01_14-05-10_Studio.zip.part";
  const std::string empty = "2025-03-01_14-05-11_Studio.zip.part";
  const std::string foreign = "download.zip.part";
  for (const std::string& name : {dead, held, foreign}) tmp.write(fs::path("b") / name, "partial archive");
  tmp.write(fs::path("b") / empty, "");
  // A create still writing holds its lock, here from another open file.
  util::UniqueFd writer(::open((root / held).c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(writer);
  ASSERT_EQ(::flock(writer.get(), LOCK_EX), 0);

  auto info = create(install_at(tmp / "REAPER"), root, tmp / "backups.json", "manual", nullptr);
  ASSERT_TRUE(info) << info.error().message();
  std::vector<std::string> want = {held, empty, foreign, info->id};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names_in(root), want);
  EXPECT_EQ(lvkw_test::read_file(root / held), "partial archive");
}

TEST(CreateBackupTest, Refusals) {
  TempDir tmp;
  tmp.write("file", "");
  tmp.write("REAPER/a.txt", "a");
  auto missing = create(install_at(tmp / "gone"), tmp / "b", tmp / "backups.json", "manual", nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "not found: folder " + (tmp / "gone").native());
  EXPECT_FALSE(fs::exists(tmp / "b"));

  auto no_root = create(install_at(tmp / "REAPER"), tmp / "file/b", tmp / "backups.json", "manual", nullptr);
  ASSERT_FALSE(no_root);
  EXPECT_EQ(no_root.error().kind(), Error::Kind::Io);
  EXPECT_EQ(no_root.error().text(), (tmp / "file/b").native());
}

}  // namespace
}  // namespace lvkw_core::backup
