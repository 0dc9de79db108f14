#include "core/util/dir_tree.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "core/util/unique_fd.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tree_snapshot.hpp"

namespace lvkw_core::util {
namespace {

namespace fs = std::filesystem;

UniqueFd open_folder(const fs::path& dir) { return UniqueFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); }

// Whatever `gone` is, it goes whole and nothing outside it changes: links
// inside it, at any depth, are removed as links.
TEST(RemoveTreeAtTest, RemovesWithoutFollowingLinks) {
  struct Case {
    const char* name;
    std::function<void(const lvkw_test::TempDir&)> plant;  // makes root/gone
  };
  const std::vector<Case> cases = {
      {"a nested folder",
       [](const lvkw_test::TempDir& t) {
         t.write("root/gone/a/b/c.txt", "c");
         t.write("root/gone/d.txt", "d");
         fs::create_directories(t / "root/gone/empty");
       }},
      {"links inside, to a folder, a file and nowhere",
       [](const lvkw_test::TempDir& t) {
         t.write("root/gone/a/keep.txt", "k");
         fs::create_directory_symlink(t / "outside", t / "root/gone/to-folder");
         fs::create_directory_symlink(t / "outside", t / "root/gone/a/to-folder");
         fs::create_symlink(t / "outside/victim", t / "root/gone/a/to-file");
         fs::create_symlink(t / "nowhere", t / "root/gone/dangling");
         ASSERT_EQ(::mkfifo((t / "root/gone/a/fifo").c_str(), 0600), 0);
       }},
      {"the entry itself a link to a folder",
       [](const lvkw_test::TempDir& t) { fs::create_directory_symlink(t / "outside", t / "root/gone"); }},
      {"a plain file", [](const lvkw_test::TempDir& t) { t.write("root/gone", "file"); }},
      {"nothing there", [](const lvkw_test::TempDir&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lvkw_test::TempDir tmp;
    tmp.write("outside/victim", "victim");
    tmp.write("outside/deep/y", "y");
    tmp.write("root/stays.txt", "stays");
    c.plant(tmp);
    const auto before = lvkw_test::tree_snapshot(tmp.path());
    const UniqueFd root = open_folder(tmp / "root");
    ASSERT_TRUE(root);

    const auto removed = remove_tree_at(root.get(), "gone", tmp / "root");
    ASSERT_TRUE(removed) << removed.error().message();
    EXPECT_EQ(lvkw_test::names_in(tmp / "root"), std::vector<std::string>{"stays.txt"});
    EXPECT_EQ(lvkw_test::tree_changes(before, lvkw_test::tree_snapshot(tmp.path()), {"root/gone"}),
              std::vector<std::string>{});
  }
}

// A failure names the entry it met: here a name the system refuses.
TEST(RemoveTreeAtTest, AFailureNamesTheEntry) {
  lvkw_test::TempDir tmp;
  fs::create_directories(tmp / "root");
  const UniqueFd root = open_folder(tmp / "root");
  const std::string long_name(300, 'x');
  const auto removed = remove_tree_at(root.get(), long_name, tmp / "root");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().message(), "io " + (tmp / "root" / long_name).string() + ": File name too long");
}

TEST(NamesAtTest, ListsFromTheStartEachTime) {
  lvkw_test::TempDir tmp;
  tmp.write("root/b", "b");
  tmp.write("root/a", "a");
  fs::create_symlink(tmp / "nowhere", tmp / "root/link");
  const UniqueFd root = open_folder(tmp / "root");
  for (int round = 0; round < 2; ++round) {
    auto names = names_at(root.get());
    ASSERT_TRUE(names);
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{"a", "b", "link"}));
  }
}

}  // namespace
}  // namespace lvkw_core::util
