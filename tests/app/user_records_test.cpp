#include "app/commands/user_records.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/paths.hpp"
#include "tests/support/app_world.hpp"
#include "tests/support/command_checks.hpp"

namespace lvkw_app {
namespace {

namespace fs = std::filesystem;
using json::Json;
using lvkw_core::manager::Settings;
using lvkw_test::error_text;
using lvkw_test::outcome_text;
using lvkw_test::value_text;

class UserRecordsTest : public lvkw_test::AppFixture {
 protected:
  static fs::path data_file(std::string_view name) { return *lvkw_core::paths::manager_data_dir() / name; }

  std::string send_settings(const Settings& settings) {
    return outcome_text(app.call("set_settings", {{"settings", lvkw_core::manager::to_json(settings)}}));
  }
};

TEST_F(UserRecordsTest, SetSettingsChecksInOrderAndStoresAsReceived) {
  app.tmp().write("a-file", "x");
  const std::string root = app.tmp().path().string();
  // A stored record the refusals must leave byte for byte.
  Settings before;
  before.channel = "pre";
  ASSERT_EQ(send_settings(before), value_text(lvkw_core::manager::to_json(before)));
  const std::string stored = lvkw_test::read_file(data_file("settings.json"));
  ASSERT_FALSE(stored.empty());

  const std::string relative = error_text(ApiCode::Unsupported, "the backup folder must be an absolute path");
  struct Row {
    std::string proxy;
    std::string backup_dir;
    std::optional<std::string> refusal;  // none: accepted
  };
  const std::vector<Row> rows = {
      {"", "rel/dir", relative},
      {"  ", "  rel ", relative},  // a blank proxy passes first
      {"", root + "/a-file", error_text(ApiCode::Unsupported, "the backup folder is a file")},
      {"", " \t ", std::nullopt},  // blank means the default folder, stored with its blanks
      {"", root + "/not/made/yet", std::nullopt},
      {"http://proxy.example:3128", " " + root + " ", std::nullopt},
  };
  for (const auto& row : rows) {
    Settings sent = before;
    sent.proxy = row.proxy;
    sent.backup_dir = row.backup_dir;
    const std::string answer = send_settings(sent);
    if (row.refusal) {
      EXPECT_EQ(answer, *row.refusal) << row.backup_dir;
      EXPECT_EQ(lvkw_test::read_file(data_file("settings.json")), stored) << row.backup_dir;
    } else {
      EXPECT_EQ(answer, value_text(lvkw_core::manager::to_json(sent))) << row.backup_dir;
      EXPECT_EQ(outcome_text(app.call("get_settings")), answer);
      ASSERT_EQ(send_settings(before), value_text(lvkw_core::manager::to_json(before)));
    }
  }
}

TEST_F(UserRecordsTest, AnUnusableProxyIsRefusedBeforeTheFolder) {
  Settings sent;
  sent.proxy = "socks9://x";
  sent.backup_dir = "rel/dir";
  const std::string answer = send_settings(sent);
  EXPECT_TRUE(answer.starts_with(R"(error {"code":"unsupported","message":"unsupported: invalid proxy URL: )"))
      << answer;
  EXPECT_FALSE(fs::exists(data_file("settings.json")));
}

TEST_F(UserRecordsTest, ReadsGiveDefaultsWithoutFiles) {
  EXPECT_EQ(outcome_text(app.call("get_settings")), value_text(lvkw_core::manager::to_json(Settings{})));
  EXPECT_EQ(outcome_text(app.call("list_notes")), "value {}");
  EXPECT_EQ(outcome_text(app.call("list_profiles")), value_text(json::json_array(lvkw_core::manager::builtin_profiles())));
  EXPECT_FALSE(fs::exists(data_file("")));
}

TEST_F(UserRecordsTest, StoreRefusalsPassThroughWithTheCoreTexts) {
  const Json mine = {{"id", "mine"}, {"name", "Mine"}, {"builtin", false}, {"components", {"reaper"}}, {"theme", false}};
  auto builtins = json::json_array(lvkw_core::manager::builtin_profiles());
  Json with_mine = builtins;
  with_mine.push_back(mine);
  ASSERT_EQ(outcome_text(app.call("save_profile", {{"profile", mine}})), value_text(with_mine));
  const std::string profiles_before = lvkw_test::read_file(data_file("profiles.json"));

  Json essentials = mine;
  essentials["id"] = "essentials";
  const std::string built_in = error_text(ApiCode::Unsupported, "unsupported: profile is built in: essentials");
  struct Row {
    std::string command;
    Json args;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"save_profile", {{"profile", essentials}}, built_in},
      {"delete_profile", {{"id", "essentials"}}, built_in},
      {"delete_profile", {{"id", "x"}}, error_text(ApiCode::NotFound, "not found: profile x")},
      {"set_note", {{"key", "k"}, {"note", "n"}, {"rating", 6u}},
       error_text(ApiCode::Unsupported, "unsupported: the rating is 1 to 5 stars")},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(outcome_text(app.call(row.command, row.args)), row.want) << row.command << " " << row.args.dump();
  }
  EXPECT_EQ(lvkw_test::read_file(data_file("profiles.json")), profiles_before);
  EXPECT_FALSE(fs::exists(data_file("notes.json")));

  EXPECT_EQ(outcome_text(app.call("delete_profile", {{"id", "mine"}})), value_text(builtins));
  EXPECT_EQ(outcome_text(app.call("list_profiles")), value_text(builtins));
}

TEST_F(UserRecordsTest, NotesAnswerTheWholeMapAndAnEmptyUnratedNoteGoes) {
  // Unsigned, as the page's JSON text reads.
  auto note = [&](std::string key, std::string text, unsigned rating) {
    return outcome_text(app.call("set_note", {{"key", key}, {"note", text}, {"rating", rating}}));
  };
  ASSERT_EQ(note("a", "first", 3), R"(value {"a":{"note":"first","rating":3}})");
  EXPECT_EQ(note("b", "", 5), R"(value {"a":{"note":"first","rating":3},"b":{"note":"","rating":5}})");
  EXPECT_EQ(note("a", "", 0), R"(value {"b":{"note":"","rating":5}})");
  EXPECT_EQ(outcome_text(app.call("list_notes")), R"(value {"b":{"note":"","rating":5}})");
}

TEST_F(UserRecordsTest, PinsAreAddedOnceAndRemoved) {
  auto pin = [&](std::string id, bool pinned) {
    return outcome_text(app.call("set_pinned", {{"installId", "standard"}, {"id", id}, {"pinned", pinned}}));
  };
  auto pins_file = [] { return Json::parse(lvkw_test::read_file(data_file("pins.json"))).dump(); };
  EXPECT_EQ(pin("ext:sws", true), "value null");
  EXPECT_EQ(pin("ext:sws", true), "value null");
  EXPECT_EQ(pin("reaper", true), "value null");
  EXPECT_EQ(pins_file(), R"({"standard":["ext:sws","reaper"]})");
  EXPECT_EQ(pin("ext:sws", false), "value null");
  EXPECT_EQ(pins_file(), R"({"standard":["reaper"]})");
  EXPECT_EQ(pin("reaper", false), "value null");
  EXPECT_EQ(pins_file(), "{}");
}

}  // namespace
}  // namespace lvkw_app
