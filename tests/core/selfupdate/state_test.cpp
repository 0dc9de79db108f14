#include "core/selfupdate/state.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/paths.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_core::selfupdate {
namespace {

namespace fs = std::filesystem;
using lvkw_test::read_file;
using lvkw_test::TempDir;

TEST(UpdateStateTest, Load) {
  struct Row {
    std::string text;
    UpdateState state;
  };
  const UpdateState none{};
  const std::vector<Row> rows = {
      {"{}", none},
      {R"({"lastCheck":7,"pending":null,"other":[1]})", {7, std::nullopt}},
      {R"({"pending":{"version":"1.5.0","name":"n","sha256":"ab"}})", {0, Pending{"1.5.0", "n", "", "ab"}}},
      {R"({"pending":{}})", {0, Pending{}}},
      // Unreadable files count as absent.
      {R"({"lastCheck":1,"lastCheck":2})", none},
      {R"({"lastCheck":null})", none},
      {R"({"lastCheck":-1})", none},
      {R"({"lastCheck":1} x)", none},
      {R"({"pending":{"path":null}})", none},
      {R"({"pending":{"name":"a","name":"b"}})", none},
      {R"({"pending":"x"})", none},
      {"[]", none},
      {"{", none},
      {"", none},
  };
  for (const Row& r : rows) {
    TempDir tmp;
    tmp.write("update-state.json", r.text);
    EXPECT_EQ(UpdateState::load(tmp.path()), r.state) << r.text;
  }
  TempDir tmp;
  EXPECT_EQ(UpdateState::load(tmp / "missing"), none);
  fs::create_directories(tmp / "update-state.json");
  EXPECT_EQ(UpdateState::load(tmp.path()), none);
}

TEST(UpdateStateTest, SaveWritesTheExactForm) {
  TempDir tmp;
  const fs::path dir = tmp / "a/b";
  UpdateState state{1700000000, Pending{"1.5.0", "lv-kestrelwarden-linux", "/p/x", "AB"}};
  ASSERT_TRUE(UpdateState::save(state, dir));
  EXPECT_EQ(read_file(dir / "update-state.json"),
            "{\n"
            "  \"lastCheck\": 1700000000,\n"
            "  \"pending\": {\n"
            "    \"version\": \"1.5.0\",\n"
            "    \"name\": \"lv-kestrelwarden-linux\",\n"
            "    \"path\": \"/p/x\",\n"
            "    \"sha256\": \"AB\"\n"
            "  }\n"
            "}");
  EXPECT_EQ(UpdateState::load(dir), state);

  state.pending.reset();
  ASSERT_TRUE(UpdateState::save(state, dir));
  EXPECT_EQ(read_file(dir / "update-state.json"), "{\n  \"lastCheck\": 1700000000,\n  \"pending\": null\n}");
  EXPECT_EQ(UpdateState::load(dir), state);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(UpdateStateTest, SaveFailures) {
  TempDir tmp;
  tmp.write("file", "x");
  auto r = UpdateState::save({}, tmp / "file/sub");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::Io);
  EXPECT_EQ(r.error().text(), (tmp / "file/sub").native());

  fs::create_directories(tmp / "d/update-state.json/x");
  r = UpdateState::save({}, tmp / "d");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::Io);
  EXPECT_EQ(r.error().text(), (tmp / "d/update-state.json").native());
  EXPECT_FALSE(fs::exists(tmp / "d/update-state.lvkw-tmp"));

}

TEST(UpdateStateTest, LeftoverTemporaryLinkIsNotFollowed) {
  TempDir tmp;
  const fs::path outside = tmp.write("outside", "keep");
  fs::create_directories(tmp / "d");
  fs::create_symlink(outside, tmp / "d/update-state.lvkw-tmp");
  ASSERT_TRUE(UpdateState::save({5, std::nullopt}, tmp / "d"));
  EXPECT_EQ(read_file(outside), "keep");
  EXPECT_EQ(UpdateState::load(tmp / "d").last_check, 5u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "d/update-state.lvkw-tmp")));
}

TEST(PendingFileTest, OnlyOurOwnDownloadIsTrusted) {
  TempDir tmp;
  const fs::path dir = tmp / "update";
  const fs::path good = tmp.write("update/lv-kestrelwarden-linux", "x");
  tmp.write("elsewhere/lv-kestrelwarden-linux", "x");
  fs::create_symlink(good, dir / "link-linux");
  fs::create_directories(dir / "folder");
  struct Row {
    std::string name, path;
    bool trusted;
  };
  const std::vector<Row> rows = {
      {"lv-kestrelwarden-linux", good.native(), true},
      {"lv-kestrelwarden-linux", (tmp / "elsewhere/lv-kestrelwarden-linux").native(), false},
      {"lv-kestrelwarden-linux", (tmp / "update/../update/lv-kestrelwarden-linux").native(), false},
      {"lv-kestrelwarden-linux", (tmp / "update//lv-kestrelwarden-linux").native(), false},
      {"../elsewhere/lv-kestrelwarden-linux", (dir / "../elsewhere/lv-kestrelwarden-linux").native(), false},
      {"link-linux", (dir / "link-linux").native(), false},
      {"folder", (dir / "folder").native(), false},
      {"missing", (dir / "missing").native(), false},
      {"", dir.native(), false},
  };
  for (const Row& r : rows) {
    const auto f = pending_file(Pending{"1.5.0", r.name, r.path, "ab"}, dir);
    EXPECT_EQ(f.has_value(), r.trusted) << r.name << " " << r.path;
    if (f) {
      EXPECT_EQ(*f, good);
    }
  }
}

TEST(UpdateDirTest, BelowTheCacheFolder) {
  TempDir tmp;
  EXPECT_EQ(update_dir(), *paths::manager_cache_dir() / "update");
}

}  // namespace
}  // namespace lvkw_core::selfupdate
