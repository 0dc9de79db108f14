#include "core/exec/state.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <future>

#include "tests/support/temp_dir.hpp"

namespace lvkw_core::exec {
namespace {

namespace fs = std::filesystem;
using lvkw_test::names_in;
using namespace std::chrono_literals;
using util::json::Json;

const Clock kMarch1 = [] {
  return std::chrono::system_clock::time_point(std::chrono::sys_days(std::chrono::year(2026) / 3 / 1) + 9h + 5min +
                                               3s);
};


TEST(StateFileTest, NoFileThenFirstSave) {
  lvkw_test::TempDir tmp;
  const fs::path res = tmp / "res";
  auto state = load_state_strict(res);
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->empty());
  EXPECT_FALSE(fs::exists(res));

  RunState map;
  map["b"] = Json::parse(R"({"version": "2", "time": "t", "files": [["B/x", "00"]]})");
  map["a"] = Json::parse(R"({"version": "1", "time": "", "files": []})");
  map["n"] = nullptr;
  ASSERT_TRUE(save_state(res, map));
  EXPECT_EQ(names_in(res / "LV-Kestrelwarden"), std::vector<std::string>{"state.json"});
  EXPECT_EQ(lvkw_test::read_file(state_path(res)),
            "{\n"
            "  \"a\": {\n"
            "    \"files\": [],\n"
            "    \"time\": \"\",\n"
            "    \"version\": \"1\"\n"
            "  },\n"
            "  \"b\": {\n"
            "    \"files\": [\n"
            "      [\n"
            "        \"B/x\",\n"
            "        \"00\"\n"
            "      ]\n"
            "    ],\n"
            "    \"time\": \"t\",\n"
            "    \"version\": \"2\"\n"
            "  },\n"
            "  \"n\": null\n"
            "}");
  // Entries of any shape come back as they were written (keys sorted).
  auto again = load_state_strict(res);
  ASSERT_TRUE(again);
  for (auto& [id, entry] : map) entry = util::json::sorted(entry);
  EXPECT_EQ(*again, map);
}

TEST(StateFileTest, EverySaveKeepsThePreviousBytes) {
  lvkw_test::TempDir tmp;
  const fs::path res = tmp / "res";
  ASSERT_TRUE(save_state(res, {{"a", 1}}));
  const std::string first = lvkw_test::read_file(state_path(res));
  ASSERT_TRUE(save_state(res, {{"a", 2}}));
  EXPECT_EQ(lvkw_test::read_file(res / "LV-Kestrelwarden/state.json.bak"), first);
  ASSERT_TRUE(save_state(res, {{"a", 3}}));
  EXPECT_EQ(lvkw_test::read_file(res / "LV-Kestrelwarden/state.json.bak"), "{\n  \"a\": 2\n}");
}

// Content that is no JSON object moves aside under the time of the move
// ("-1", "-2" when the name is taken) and the map is empty.
TEST(StateFileTest, UnusableContentMovesAside) {
  const std::vector<std::string> contents = {"", "[1, 2]", "\"text\"", "{\"a\": 1} trailing", "{\"a\": "};
  for (const auto& content : contents) {
    SCOPED_TRACE(content);
    lvkw_test::TempDir tmp;
    const fs::path res = tmp / "res";
    tmp.write("res/LV-Kestrelwarden/state.json", content);
    auto state = load_state_strict(res, kMarch1);
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->empty());
    EXPECT_EQ(names_in(res / "LV-Kestrelwarden"), std::vector<std::string>{"state.json.corrupt-2026-03-01T090503Z"});
    EXPECT_EQ(lvkw_test::read_file(res / "LV-Kestrelwarden/state.json.corrupt-2026-03-01T090503Z"), content);
  }

  lvkw_test::TempDir tmp;
  const fs::path res = tmp / "res";
  for (const char* content : {"first", "second", "third"}) {
    tmp.write("res/LV-Kestrelwarden/state.json", content);
    ASSERT_TRUE(load_state_strict(res, kMarch1));
  }
  const fs::path dir = res / "LV-Kestrelwarden";
  EXPECT_EQ(lvkw_test::read_file(dir / "state.json.corrupt-2026-03-01T090503Z"), "first");
  EXPECT_EQ(lvkw_test::read_file(dir / "state.json.corrupt-2026-03-01T090503Z-1"), "second");
  EXPECT_EQ(lvkw_test::read_file(dir / "state.json.corrupt-2026-03-01T090503Z-2"), "third");
}

// After a corrupt state file the copy from before the last save stands in,
// when it is a regular file holding an object.
TEST(StateFileTest, TheBackupCopyStandsInForACorruptFile) {
  struct Case {
    const char* name;
    std::optional<std::string> bak;  // none: a folder named state.json.bak
    RunState expected;
  };
  const std::vector<Case> cases = {
      {"good copy", R"({"a": {"version": "1"}})", {{"a", Json::parse(R"({"version": "1"})")}}},
      {"copy is no object", "[1]", {}},
      {"copy is a folder", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lvkw_test::TempDir tmp;
    const fs::path res = tmp / "res";
    tmp.write("res/LV-Kestrelwarden/state.json", "{broken");
    if (c.bak) {
      tmp.write("res/LV-Kestrelwarden/state.json.bak", *c.bak);
    } else {
      fs::create_directories(res / "LV-Kestrelwarden/state.json.bak");
    }
    auto state = load_state_strict(res, kMarch1);
    ASSERT_TRUE(state);
    EXPECT_EQ(*state, c.expected);
    EXPECT_EQ(lvkw_test::read_file(res / "LV-Kestrelwarden/state.json.corrupt-2026-03-01T090503Z"), "{broken");
  }
}

// A folder or a FIFO at the state file's place fails at once and stays.
TEST(StateFileTest, SomethingOtherThanAFileFails) {
  for (const bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "fifo" : "folder");
    lvkw_test::TempDir tmp;
    const fs::path res = tmp / "res";
    fs::create_directories(res / "LV-Kestrelwarden");
    if (fifo) {
      ASSERT_EQ(::mkfifo(state_path(res).c_str(), 0600), 0);
    } else {
      fs::create_directories(state_path(res));
    }
    auto result = std::async(std::launch::async, [&] { return load_state_strict(res); });
    ASSERT_EQ(result.wait_for(60s), std::future_status::ready);
    const auto state = result.get();
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().kind(), Error::Kind::Io);
    EXPECT_EQ(state.error().text(), state_path(res).string());
    EXPECT_EQ(names_in(res / "LV-Kestrelwarden"), std::vector<std::string>{"state.json"});
  }
}

TEST(StateFileTest, AFailedSaveLeavesTheFile) {
  lvkw_test::TempDir tmp;
  const fs::path res = tmp / "res";
  fs::create_directories(state_path(res) / "child");
  const auto saved = save_state(res, {{"a", 1}});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), Error::Kind::Io);
  EXPECT_TRUE(fs::is_directory(state_path(res) / "child"));
}

}  // namespace
}  // namespace lvkw_core::exec
