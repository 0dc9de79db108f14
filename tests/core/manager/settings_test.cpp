/*
 * Checks how a Store reads and writes settings.json. Reading accepts a file with missing or
 * unknown keys, but one bad value yields the defaults for every field; writing stores the values
 * without judging them. Each case uses its own temporary folder.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/manager/store.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_core::manager {
namespace {

using lvkw_test::read_file;

// The exact bytes expected: this key order, two-space indent and no newline at the end. A change
// to a default or to the set of fields has to be repeated here.
constexpr std::string_view kDefaultsFile = R"({
  "channel": "stable",
  "checkOnStart": true,
  "offline": false,
  "proxy": "",
  "tooltips": true,
  "keepBackups": 10,
  "defaultPortableDir": "",
  "reducedMotion": "system",
  "updateMode": "notify",
  "backupDir": ""
})";

TEST(SettingsTest, DefaultsAndTheirFileByteForByte) {
  lvkw_test::TempDir tmp;
  const Store store(tmp / "data");
  EXPECT_EQ(store.settings(), Settings::default_());
  ASSERT_TRUE(store.set_settings(Settings::default_()));
  EXPECT_EQ(read_file(tmp / "data" / "settings.json"), kDefaultsFile);
}

TEST(SettingsTest, ReadsFilesFieldByFieldOrNotAtAll) {
  Settings offline;
  offline.offline = true;
  Settings odd;
  odd.channel = "nightly";
  odd.update_mode = "sometimes";
  odd.keep_backups = 0;
  struct Case {
    std::string file;
    Settings expected;
  };
  // "offline" is true in most rows so that a fallback to the defaults shows. 4294967296 is one
  // past 32 bits; 10.0 and 1e1 equal ten but are not written as integers. The row with '\0' is
  // built by appending to a std::string, since a plain literal would end at that byte. A leading
  // byte order mark is skipped.
  const std::vector<Case> cases = {
      {R"({"offline": true})", offline},
      {R"({"offline": true, "colour": "blue"})", offline},
      {R"({"channel": "nightly", "updateMode": "sometimes", "keepBackups": 0})", odd},
      // Any bad value gives the defaults for every field.
      {R"({"offline": true, "keepBackups": "10"})", {}},
      {R"({"offline": true, "keepBackups": -1})", {}},
      {R"({"offline": true, "keepBackups": 4294967296})", {}},
      {R"({"offline": true, "keepBackups": 10.0})", {}},
      {R"({"offline": true, "keepBackups": 1e1})", {}},
      {R"({"offline": true, "proxy": null})", {}},
      {R"({"offline": true, "tooltips": "true"})", {}},
      {R"({"offline": true, "offline": false})", {}},
      {R"({"offline": true} x)", {}},
      {std::string(R"({"offline": true})") + '\0' + "garbage", {}},
      {"\xEF\xBB\xBF" R"({"offline": true})", offline},
      {R"([])", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    lvkw_test::TempDir tmp;
    tmp.write("data/settings.json", c.file);
    EXPECT_EQ(Store(tmp / "data").settings(), c.expected) << c.file;
  }
}

TEST(SettingsTest, StoresEveryValueAsReceived) {
  lvkw_test::TempDir tmp;
  const Store store(tmp / "data");
  tmp.write("data/settings.json", R"({"offline": true, "extra": 1})");
  Settings s = store.settings();
  EXPECT_TRUE(s.offline);
  // The largest 32-bit value must survive the round trip, as must the blanks and the unknown
  // update mode. "extra" is lost because the file is written from the struct alone.
  s.keep_backups = 4294967295u;
  s.proxy = "  http://user:pw@proxy:3128 ";
  s.update_mode = "weekly";
  s.backup_dir = " /b ";
  ASSERT_TRUE(store.set_settings(s));
  EXPECT_EQ(store.settings(), s);
  const std::string file = read_file(tmp / "data" / "settings.json");
  EXPECT_EQ(file.find("extra"), std::string::npos);
  EXPECT_NE(file.find("\"keepBackups\": 4294967295,"), std::string::npos);
}

}  // namespace
}  // namespace lvkw_core::manager
