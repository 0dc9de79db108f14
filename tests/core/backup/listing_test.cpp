#include "core/backup/listing.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/backup/create.hpp"
#include "core/backup/manifest.hpp"
#include "core/backup/register.hpp"
#include "core/util/zip_write.hpp"
#include "tests/support/components.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_core::backup {
namespace {

namespace fs = std::filesystem;
using lvkw_test::install_at;
using lvkw_test::read_file;
using lvkw_test::TempDir;

struct Folder {
  TempDir tmp;
  fs::path root = tmp / "backups";
  fs::path reg = tmp / "data/backups.json";
  std::string ours, theirs;

  Folder() {
    tmp.write("REAPER/a.txt", "a");
    auto made = create(install_at(tmp / "REAPER"), root, reg, "manual", nullptr);
    EXPECT_TRUE(made);
    ours = made->id;
    auto other = install_at(tmp / "REAPER");
    other.id = "p-0123456789ab";
    other.label = "Other";
    auto made_other = create(other, root, reg, "manual", nullptr);
    EXPECT_TRUE(made_other);
    theirs = made_other->id;
  }
};

TEST(ListBackupsTest, OnlyThisInstallationsReadableArchivesNewestFirst) {
  Folder f;
  // Copied in: same manifest, no register entry; same time, so by id.
  const std::string copy = f.ours.substr(0, f.ours.size() - 4) + "-2.zip";
  fs::copy_file(f.root / f.ours, f.root / copy);
  f.tmp.write("backups/2099-01-01_00-00-00_REAPER.zip", "no archive");
  f.tmp.write("backups/notes.txt", "x");
  ASSERT_EQ(::symlink(f.ours.c_str(), (f.root / "9999-link.zip").c_str()), 0);
  ASSERT_EQ(::mkfifo((f.root / "x.zip").c_str(), 0600), 0);
  fs::create_directory(f.root / "dir.zip");
  f.tmp.write("backups/backups.json.tmp", "");

  const auto items = list(f.root, f.reg, "standard");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].id, f.ours);
  EXPECT_TRUE(items[0].verified);
  EXPECT_EQ(items[1].id, copy);
  EXPECT_FALSE(items[1].verified);

  const auto other = list(f.root, f.reg, "p-0123456789ab");
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0].id, f.theirs);
  EXPECT_TRUE(list(f.tmp / "missing", f.reg, "standard").empty());
}

// An archive holding only a manifest of installation "standard".
void write_archive(const fs::path& file, const std::string& created) {
  util::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  auto zip = util::zip_write::ZipWriter::create(std::move(fd), file);
  ASSERT_TRUE(zip);
  const Manifest m{.format = 1, .created = created, .kind = "manual", .label = "L", .install_id = "standard",
                   .source = "/r", .files = 0, .bytes = 0, .skipped = 0};
  ASSERT_TRUE(zip->begin("lvkw-backup.json", {}));
  ASSERT_TRUE(zip->write(*manifest_text(m)));
  ASSERT_TRUE(zip->finish());
}

TEST(ListBackupsTest, SortedByCreatedThenIdBothDescending) {
  TempDir tmp;
  fs::create_directories(tmp / "b");
  write_archive(tmp / "b/a.zip", "2025-03-01T14:05:09Z");
  write_archive(tmp / "b/z.zip", "2024-01-01T00:00:00Z");
  write_archive(tmp / "b/X.zip", "2025-03-01T14:05:09Z");
  write_archive(tmp / "b/X-2.zip", "2025-03-01T14:05:09Z");
  write_archive(tmp / "b/m.ZIP", "2026-01-01T00:00:00Z");
  std::vector<std::string> ids;
  for (const auto& item : list(tmp / "b", tmp / "backups.json", "standard")) ids.push_back(item.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"m.ZIP", "a.zip", "X.zip", "X-2.zip", "z.zip"}));
}

TEST(DeleteBackupTest, Refusals) {
  Folder f;
  ASSERT_EQ(::mkfifo((f.root / "x.zip").c_str(), 0600), 0);
  f.tmp.write("backups/plain.zip", "no manifest");
  struct Case {
    std::string name;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"../x.zip", "unsupported: invalid backup name"},
      {"x.txt", "unsupported: invalid backup name"},
      {"", "unsupported: invalid backup name"},
      {"x.zip", "not found: backup x.zip"},
      {"plain.zip", "not found: backup plain.zip"},
      {"missing.zip", "not found: backup missing.zip"},
  };
  for (const Case& c : cases) {
    auto r = delete_(f.root, f.reg, c.name);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.message);
  }
  EXPECT_TRUE(fs::exists(f.root / "plain.zip"));
}

TEST(DeleteBackupTest, RemovesTheArchiveAndOnlyAnExistingRegisterEntry) {
  Folder f;
  const std::string copy = "copied.zip";
  fs::copy_file(f.root / f.ours, f.root / copy);
  struct stat before {};
  ASSERT_EQ(::stat(f.reg.c_str(), &before), 0);
  const std::string reg_text = read_file(f.reg);

  ASSERT_TRUE(delete_(f.root, f.reg, copy));
  EXPECT_FALSE(fs::exists(f.root / copy));
  struct stat after {};
  ASSERT_EQ(::stat(f.reg.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // not rewritten
  EXPECT_EQ(read_file(f.reg), reg_text);

  ASSERT_TRUE(delete_(f.root, f.reg, f.ours));
  EXPECT_FALSE(fs::exists(f.root / f.ours));
  const Register reg = reg_load(f.reg);
  EXPECT_EQ(reg.count(reg_key(f.root / f.ours)), 0u);
  EXPECT_EQ(reg.count(reg_key(f.root / f.theirs)), 1u);
}

}  // namespace
}  // namespace lvkw_core::backup
