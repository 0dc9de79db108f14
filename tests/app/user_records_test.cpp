#include "app/commands/user_records.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/paths.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_app {
namespace {

namespace fs = std::filesystem;
using json::Json;
using lvkw_core::manager::Profile;
using lvkw_core::manager::Settings;

class UserRecordsTest : public ::testing::Test {
 protected:
  fs::path data_file(std::string_view name) const { return *lvkw_core::paths::manager_data_dir() / name; }

  lvkw_test::TempDir tmp_;
};

TEST_F(UserRecordsTest, SetSettingsChecksInOrderAndStoresAsReceived) {
  const fs::path file = tmp_.write("a-file", "x");
  const std::string root = tmp_.path().string();
  // A stored record the refusals must leave byte for byte.
  Settings before;
  before.channel = "pre";
  ASSERT_TRUE(set_settings(before));
  const std::string stored = lvkw_test::read_file(data_file("settings.json"));
  ASSERT_FALSE(stored.empty());

  struct Row {
    std::string proxy;
    std::string backup_dir;
    std::optional<ApiError> refusal;  // none: accepted
  };
  const ApiError relative{ApiCode::Unsupported, "the backup folder must be an absolute path"};
  const std::vector<Row> rows = {
      {"", "rel/dir", relative},
      {"  ", "  rel ", relative},  // a blank proxy passes first
      {"", root + "/a-file", ApiError{ApiCode::Unsupported, "the backup folder is a file"}},
      {"", " \t ", std::nullopt},  // blank means the default folder, stored with its blanks
      {"", root + "/not/made/yet", std::nullopt},
      {"http://proxy.example:3128", " " + root + " ", std::nullopt},
  };
  for (const auto& row : rows) {
    Settings sent = before;
    sent.proxy = row.proxy;
    sent.backup_dir = row.backup_dir;
    const auto answer = set_settings(sent);
    if (row.refusal) {
      ASSERT_FALSE(answer) << row.backup_dir;
      EXPECT_EQ(answer.error(), *row.refusal) << row.backup_dir;
      EXPECT_EQ(lvkw_test::read_file(data_file("settings.json")), stored) << row.backup_dir;
    } else {
      ASSERT_TRUE(answer) << row.backup_dir << ": " << answer.error().message;
      EXPECT_EQ(*answer, lvkw_core::manager::to_json(sent)) << row.backup_dir;
      EXPECT_EQ((*answer)["backupDir"], row.backup_dir);
      ASSERT_TRUE(set_settings(before));
    }
  }
}

TEST_F(UserRecordsTest, AnUnusableProxyIsRefusedBeforeTheFolder) {
  Settings sent;
  sent.proxy = "socks9://x";
  sent.backup_dir = "rel/dir";
  const auto answer = set_settings(sent);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, ApiCode::Unsupported);
  EXPECT_TRUE(answer.error().message.starts_with("unsupported: invalid proxy URL: ")) << answer.error().message;
  EXPECT_FALSE(fs::exists(data_file("settings.json")));
}

TEST_F(UserRecordsTest, ReadsGiveDefaultsWithoutFiles) {
  EXPECT_EQ(get_settings(), ApiResult<Json>(lvkw_core::manager::to_json(Settings{})));
  EXPECT_EQ(list_notes(), ApiResult<Json>(Json::object()));
  const auto profiles = list_profiles();
  ASSERT_TRUE(profiles);
  EXPECT_EQ(*profiles, json::json_array(lvkw_core::manager::builtin_profiles()));
}

TEST_F(UserRecordsTest, StoreRefusalsPassThroughWithTheCoreTexts) {
  const Profile mine{.id = "mine", .name = "Mine", .builtin = false, .components = {"reaper"}, .theme = false};
  const auto saved = save_profile(mine);
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->size(), 3u);
  EXPECT_EQ((*saved)[2]["id"], "mine");
  const std::string profiles_before = lvkw_test::read_file(data_file("profiles.json"));

  Profile essentials = mine;
  essentials.id = "essentials";
  const ApiError built_in{ApiCode::Unsupported, "unsupported: profile is built in: essentials"};
  struct Row {
    std::string what;
    ApiResult<Json> answer;
    ApiError want;
  };
  const std::vector<Row> rows = {
      {"save built-in", save_profile(essentials), built_in},
      {"delete built-in", delete_profile("essentials"), built_in},
      {"delete unknown", delete_profile("x"), {ApiCode::NotFound, "not found: profile x"}},
      {"rating 6", set_note("k", "n", 6), {ApiCode::Unsupported, "unsupported: the rating is 1 to 5 stars"}},
  };
  for (const auto& row : rows) {
    ASSERT_FALSE(row.answer) << row.what;
    EXPECT_EQ(row.answer.error(), row.want) << row.what;
  }
  EXPECT_EQ(lvkw_test::read_file(data_file("profiles.json")), profiles_before);
  EXPECT_FALSE(fs::exists(data_file("notes.json")));

  const auto deleted = delete_profile("mine");
  ASSERT_TRUE(deleted);
  EXPECT_EQ(*deleted, json::json_array(lvkw_core::manager::builtin_profiles()));
}

TEST_F(UserRecordsTest, NotesAnswerTheWholeMapAndAnEmptyNoteGoes) {
  ASSERT_TRUE(set_note("a", "first", 3));
  const auto both = set_note("b", "", 5);
  ASSERT_TRUE(both);
  EXPECT_EQ(both->dump(), R"({"a":{"note":"first","rating":3},"b":{"note":"","rating":5}})");
  const auto cleared = set_note("a", "", 0);
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->dump(), R"({"b":{"note":"","rating":5}})");
  EXPECT_EQ(list_notes(), cleared);
}

TEST_F(UserRecordsTest, PinsAreAddedOnceAndRemoved) {
  EXPECT_EQ(set_pinned("standard", "ext:sws", true), ApiResult<Json>(Json(nullptr)));
  EXPECT_EQ(set_pinned("standard", "ext:sws", true), ApiResult<Json>(Json(nullptr)));
  ASSERT_TRUE(set_pinned("standard", "reaper", true));
  EXPECT_EQ(Json::parse(lvkw_test::read_file(data_file("pins.json"))).dump(), R"({"standard":["ext:sws","reaper"]})");
  ASSERT_TRUE(set_pinned("standard", "ext:sws", false));
  EXPECT_EQ(Json::parse(lvkw_test::read_file(data_file("pins.json"))).dump(), R"({"standard":["reaper"]})");
  ASSERT_TRUE(set_pinned("standard", "reaper", false));
  EXPECT_EQ(Json::parse(lvkw_test::read_file(data_file("pins.json"))).dump(), "{}");
}

}  // namespace
}  // namespace lvkw_app
