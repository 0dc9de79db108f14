#include "core/backup/register.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/temp_dir.hpp"

namespace lvkw_core::backup {
namespace {

namespace fs = std::filesystem;
using lvkw_test::read_file;
using lvkw_test::TempDir;

const std::string kSha(64, 'a');

TEST(BackupRootTest, SettingTrimmedOrDataFolder) {
  TempDir tmp;
  ::setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
  const std::vector<std::pair<std::string, fs::path>> cases = {
      {"", tmp / "data/lv-kestrelwarden/backups"},
      {"   \t", tmp / "data/lv-kestrelwarden/backups"},
      {"  /srv/backups \n", "/srv/backups"},
      {"relative", "relative"},
  };
  for (const auto& [setting, want] : cases) {
    auto got = root(setting);
    ASSERT_TRUE(got) << setting;
    EXPECT_EQ(*got, want) << setting;
  }
}

TEST(BackupRegisterTest, SavesSortedAndLoadsBack) {
  TempDir tmp;
  const fs::path file = tmp / "data/backups.json";
  const Register reg = {{"/b/x.zip", {.size = 5, .sha256 = kSha}}, {"/a/y.zip", {.size = 7, .sha256 = kSha}}};
  ASSERT_TRUE(reg_save(file, reg));
  EXPECT_EQ(read_file(file), "{\n  \"/a/y.zip\": {\n    \"size\": 7,\n    \"sha256\": \"" + kSha +
                                 "\"\n  },\n  \"/b/x.zip\": {\n    \"size\": 5,\n    \"sha256\": \"" + kSha +
                                 "\"\n  }\n}");
  EXPECT_EQ(reg_load(file), reg);
  EXPECT_FALSE(fs::exists(tmp / "data/backups.json.tmp"));
}

TEST(BackupRegisterTest, LoadGivesEmptyForAnythingUnreadable) {
  TempDir tmp;
  ASSERT_EQ(::mkfifo((tmp / "fifo.json").c_str(), 0600), 0);
  tmp.write("bad.json", "{\"/x.zip\": {\"size\": -1, \"sha256\": \"\"}}");
  tmp.write("list.json", "[]");
  fs::create_directory(tmp / "dir.json");
  for (const char* name : {"missing.json", "fifo.json", "bad.json", "list.json", "dir.json"}) {
    EXPECT_TRUE(reg_load(tmp / name).empty()) << name;
  }
}

TEST(BackupRegisterTest, CorruptRegisterIsSetAsideThenReplaced) {
  TempDir tmp;
  const fs::path file = tmp.write("backups.json", "{ not json");
  tmp.write("backups.json.tmp", "leftover");
  const Register reg = {{"/x.zip", {.size = 1, .sha256 = kSha}}};
  ASSERT_TRUE(reg_save(file, reg));
  EXPECT_EQ(reg_load(file), reg);
  std::vector<std::string> aside;
  for (const auto& e : fs::directory_iterator(tmp.path())) {
    const std::string name = e.path().filename();
    if (name.starts_with("backups.json.unreadable-")) aside.push_back(name);
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(aside[0].size(), std::string("backups.json.unreadable-20250301T140509Z").size());
  EXPECT_EQ(read_file(tmp / aside[0]), "{ not json");
  EXPECT_FALSE(fs::exists(tmp / "backups.json.tmp"));

  // A readable register is simply replaced.
  ASSERT_TRUE(reg_save(file, {}));
  EXPECT_EQ(read_file(file), "{}");
}

TEST(BackupRegisterTest, SaveFailuresNameTheirPath) {
  TempDir tmp;
  tmp.write("file", "");
  auto in_file = reg_save(tmp / "file/backups.json", {});
  ASSERT_FALSE(in_file);
  EXPECT_EQ(in_file.error().kind(), Error::Kind::Io);
  EXPECT_EQ(in_file.error().text(), (tmp / "file").native());

  // A folder in the register's place fails at the rename, naming the register.
  fs::create_directory(tmp / "backups.json");
  tmp.write("backups.json/x", "");
  auto over_dir = reg_save(tmp / "backups.json", {});
  ASSERT_FALSE(over_dir);
  EXPECT_EQ(over_dir.error().text(), (tmp / "backups.json").native());
  EXPECT_FALSE(fs::exists(tmp / "backups.json.tmp"));
}

TEST(BackupInfoTest, VerifiedOnlyWithTheRegisteredSize) {
  TempDir tmp;
  const fs::path zip = tmp.write("b/x.zip", "12345");
  const Manifest m{.format = 1, .created = "2025-03-01T14:05:09Z", .kind = "manual", .label = "L",
                   .install_id = "standard", .source = "/r", .files = 3, .bytes = 9, .skipped = 2};
  struct Case {
    const char* what;
    Register reg;
    bool verified;
  };
  const std::vector<Case> cases = {
      {"registered", {{reg_key(zip), {.size = 5, .sha256 = kSha}}}, true},
      {"size changed", {{reg_key(zip), {.size = 4, .sha256 = kSha}}}, false},
      {"not registered", {}, false},
  };
  for (const Case& c : cases) {
    const BackupInfo info = info_of(zip, m, c.reg);
    EXPECT_EQ(info, (BackupInfo{.id = "x.zip", .created = m.created, .size = 5, .kind = "manual", .label = "L",
                                .files = 3, .bytes = 9, .skipped = 2, .verified = c.verified}))
        << c.what;
  }
  EXPECT_EQ(info_of(tmp / "b/gone.zip", m, {}).size, 0u);
  EXPECT_EQ(to_json(info_of(zip, m, {})).dump(),
            R"({"id":"x.zip","created":"2025-03-01T14:05:09Z","size":5,"kind":"manual","label":"L","files":3,)"
            R"("bytes":9,"skipped":2,"verified":false})");
  const RestoreReport report{.restored = 2, .failed = {"a: unsafe path"}, .safety = info_of(zip, m, {})};
  EXPECT_TRUE(to_json(report).dump().starts_with(R"({"restored":2,"failed":["a: unsafe path"],"safety":{"id")"));
}

}  // namespace
}  // namespace lvkw_core::backup
