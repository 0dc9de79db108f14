#include "core/backup/names.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace lvkw_core::backup {
namespace {

using lvkw_test::TempDir;

TEST(BackupNamesTest, Slugs) {
  const std::string fifty(50, 'a');
  // 39 letters, then a run of non-letters: the 40th character is a hyphen.
  const std::string hyphen_40th = std::string(39, 'b') + " (x)";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Studio REAPER (x64)", "Studio-REAPER-x64"},
      {"--My  REAPER--", "My-REAPER"},
      {"\xC3\xA4\xC3\xB6\xC3\xBC", "REAPER"},
      {"", "REAPER"},
      {fifty, std::string(40, 'a')},
      {hyphen_40th, std::string(39, 'b') + "-"},
      {"K\xC3\xB6ln 7", "K-ln-7"},
  };
  for (const auto& [label, want] : cases) EXPECT_EQ(slug(label), want) << label;
}

TEST(BackupNamesTest, ArchiveNames) {
  struct Case {
    std::string kind, want;
  };
  const std::vector<Case> cases = {
      {"manual", "2025-03-01_14-05-09_Studio-REAPER-x64.zip"},
      {"pre_restore", "2025-03-01_14-05-09_Studio-REAPER-x64_before-restore.zip"},
      {"Pre_Restore", "2025-03-01_14-05-09_Studio-REAPER-x64.zip"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(archive_name("2025-03-01T14:05:09Z", "Studio REAPER (x64)", c.kind), c.want) << c.kind;
  }
  EXPECT_EQ(numbered_name("X.zip", 2), "X-2.zip");
}

TEST(BackupNamesTest, FreeNameSkipsArchivesPartsAndDanglingLinks) {
  struct Case {
    const char* what;
    std::vector<std::string> present;
    std::vector<std::string> links;  // dangling
    std::string want;
  };
  const std::vector<Case> cases = {
      {"nothing there", {}, {}, "X.zip"},
      {"X.zip.part", {"X.zip.part"}, {}, "X-2.zip"},
      {"X.zip and X-2.zip", {"X.zip", "X-2.zip"}, {}, "X-3.zip"},
      {"X.zip and X-2.zip.part", {"X.zip", "X-2.zip.part"}, {}, "X-3.zip"},
      {"dangling link X.zip", {}, {"X.zip"}, "X-2.zip"},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    for (const auto& name : c.present) tmp.write(name, "");
    for (const auto& name : c.links) ASSERT_EQ(::symlink("nowhere", (tmp / name).c_str()), 0);
    auto got = free_name(tmp.path(), "X.zip");
    ASSERT_TRUE(got) << c.what;
    EXPECT_EQ(*got, c.want) << c.what;
  }
}

TEST(BackupNamesTest, StoredOrDeflated) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Scripts/song.FLAC", true},     {"Scripts/notes.txt", false}, {"7z", true},
      {"WAV", true},                   {"Data/wav", false},          {"Data/archive.tar.gz", false},
      {"a.Jpeg", true},                {"x.webp", true},             {"clip.mov", true},
      {"Effects.wav/readme", false},   {"reaper.ini", false},        {"x.", false},
  };
  for (const auto& [rel, stored] : cases) EXPECT_EQ(is_stored(rel), stored) << rel;
}

TEST(BackupNamesTest, PlainNames) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Backup.ZIP", true},  {"x.zip", true},       {".zip", true},      {"a.Zip", true},
      {"", false},           {"a/x.zip", false},    {"a\\x.zip", false}, {"c:x.zip", false},
      {"x.zip ", false},     {"x.zipx", false},     {"zip", false},      {"x.tar", false},
  };
  for (const auto& [name, ok] : cases) EXPECT_EQ(plain_name(name), ok) << name;
}

}  // namespace
}  // namespace lvkw_core::backup
