#include "core/exec/exec.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "tests/support/components.hpp"
#include "tests/support/no_descriptors.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_core::exec {
namespace {

namespace fs = std::filesystem;
using lvkw_test::install_at;
using util::json::Json;


TEST(LoadStateTest, StatePathIsInsideTheApplicationFolder) {
  EXPECT_EQ(state_path("/r"), fs::path("/r/LV-Kestrelwarden/state.json"));
}

TEST(LoadStateTest, NoFileGivesTheEmptyMap) {
  lvkw_test::TempDir tmp;
  EXPECT_TRUE(load_state(install_at(tmp / "res")).value().empty());
}

// A state file that cannot be read says nothing about what is recorded:
// an error naming it, and the file stays as it was.
TEST(LoadStateTest, AFileThatCannotBeReadIsAnError) {
  lvkw_test::TempDir tmp;
  const std::string content = R"({"pkg:a": {"version": "1"}})";
  tmp.write("res/LV-Kestrelwarden/state.json", content);
  const model::Install install = install_at(tmp / "res");
  EXPECT_TRUE(lvkw_test::holds_without_descriptors([&] {
    const auto state = load_state(install);
    return !state && state.error().kind() == Error::Kind::Io &&
           state.error().message().find("state.json") != std::string::npos;
  }));
  EXPECT_EQ(lvkw_test::read_file(tmp / "res/LV-Kestrelwarden/state.json"), content);
  EXPECT_TRUE(load_state(install).value().contains("pkg:a"));
}

// Everything that is not one JSON object reads as nothing recorded, and the
// lenient reader leaves the file exactly where and as it was.
TEST(LoadStateTest, UnusableContentGivesTheEmptyMapAndStaysUntouched) {
  const std::vector<std::string> contents = {
      "",
      "   \n",
      "[1, 2]",
      "\"text\"",
      "42",
      "null",
      "{\"a\": {}} trailing",
      "{\"a\": {}}{}",
      "{\"a\": ",
      "{'a': 1}",
      "\xff\xfe{}",
  };
  for (const auto& content : contents) {
    SCOPED_TRACE(content);
    lvkw_test::TempDir tmp;
    const fs::path file = tmp.write("res/LV-Kestrelwarden/state.json", content);
    EXPECT_TRUE(load_state(install_at(tmp / "res")).value().empty());
    EXPECT_EQ(lvkw_test::read_file(file), content);
    EXPECT_EQ(lvkw_test::names_in(file.parent_path()), std::vector<std::string>{"state.json"});
  }
}

TEST(LoadStateTest, FolderOrFifoInPlaceOfTheFileGivesTheEmptyMap) {
  lvkw_test::TempDir tmp;
  fs::create_directories(tmp / "a/LV-Kestrelwarden/state.json");
  EXPECT_TRUE(load_state(install_at(tmp / "a")).value().empty());

  fs::create_directories(tmp / "b/LV-Kestrelwarden");
  ASSERT_EQ(::mkfifo((tmp / "b/LV-Kestrelwarden/state.json").c_str(), 0600), 0);
  EXPECT_TRUE(load_state(install_at(tmp / "b")).value().empty());  // must not wait for a writer
}

// Entries go into the map unchanged, whatever their shape: the executor's
// save writes them back as they were.
TEST(LoadStateTest, EntriesAreKeptUnchangedInKeyOrder) {
  lvkw_test::TempDir tmp;
  tmp.write("res/LV-Kestrelwarden/state.json",
            R"({
  "pkg:b": {"version": "1.0", "files": [["Scripts/b.lua", "ab"]], "time": "2026-01-01T00:00:00Z", "extra": [1]},
  "a": 7,
  "n": null,
  "s": "text",
  "dup": 1,
  "dup": {"later": true}
})");
  const RunState state = load_state(install_at(tmp / "res")).value();
  std::vector<std::string> keys;
  for (const auto& [k, v] : state) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "dup", "n", "pkg:b", "s"}));
  EXPECT_EQ(state.at("a"), Json(7));
  EXPECT_TRUE(state.at("n").is_null());
  EXPECT_EQ(state.at("s"), Json("text"));
  EXPECT_EQ(state.at("dup"), Json::parse(R"({"later": true})"));
  // Member order inside an entry is kept as written.
  EXPECT_EQ(util::json::compact(state.at("pkg:b")),
            R"({"version":"1.0","files":[["Scripts/b.lua","ab"]],"time":"2026-01-01T00:00:00Z","extra":[1]})");
}

}  // namespace
}  // namespace lvkw_core::exec
