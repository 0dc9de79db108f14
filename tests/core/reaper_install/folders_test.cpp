#include "core/reaper_install/folders.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/paths.hpp"
#include "tests/support/running_reaper.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_core::reaper_install {
namespace {

namespace fs = std::filesystem;
using lvkw_test::mode_bits;
using lvkw_test::read_file;
using lvkw_test::TempDir;

TEST(UsableTargetTest, PlainAbsolutePathsOnly) {
  struct Case {
    std::string target;
    std::optional<std::string> plain;
  };
  const std::vector<Case> cases = {
      {"/opt/REAPER", "/opt/REAPER"},
      {"/opt/REAPER/", "/opt/REAPER"},
      {"/opt//./REAPER/.", "/opt/REAPER"},
      {"/", "/"},
      {"/opt/\xff", "/opt/\xff"},
      {"opt/REAPER", std::nullopt},
      {"", std::nullopt},
      {"/opt/../etc", std::nullopt},
      {"/opt/REAPER/..", std::nullopt},
      {"/opt/RE\nAPER", std::nullopt},
      {"/opt/RE\x7f" "APER", std::nullopt},
      {"/opt/RE\xc2\x85" "APER", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto r = usable_target(c.target);
    if (c.plain) {
      ASSERT_TRUE(r.has_value()) << c.target;
      EXPECT_EQ(r->native(), *c.plain);
      EXPECT_EQ(sibling_suffixed(*r).parent_path(), r->parent_path()) << c.target;
    } else {
      ASSERT_FALSE(r.has_value()) << c.target;
      EXPECT_EQ(r.error().kind(), Error::Kind::Unsupported);
      EXPECT_EQ(r.error().text(), c.target + " is not a usable REAPER program folder") << c.target;
    }
  }
  EXPECT_EQ(sibling_suffixed("/opt/REAPER"), fs::path("/opt/REAPER.lvkw-old"));
}

TEST(ProtectedDirTest, SystemAndPersonalFolders) {
  const std::optional<fs::path> home = fs::path("/home/u/");
  struct Case {
    std::string path;
    bool with_home;
    bool protected_;
  };
  const std::vector<Case> cases = {
      {"/home/", false, true},          {"/home", false, true},
      {"/", false, true},               {"", false, true},
      {"/usr/local/bin/", false, true}, {"/USR", false, false},
      {"/opt/REAPER", false, false},    {"/home/u", true, true},
      {"/home/u///", true, true},       {"/home/u/Music", true, true},
      {"/home/u/Musicx", true, false},  {"/home/u/.local/share", true, true},
      {"/home/u/.local/share/x", true, false}, {"/home/u/opt/REAPER", true, false},
      {"/home/u/Music", false, false},  {"\\home\\u\\Desktop", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_protected_dir(c.path, c.with_home ? home : std::nullopt), c.protected_) << c.path;
  }
}

TEST(FoldersTest, WriteProbeLeavesNothingAndWorkFolderIsPrivate) {
  TempDir tmp;
  EXPECT_FALSE(dir_unwritable(tmp / "missing/deeper"));
  EXPECT_FALSE(dir_unwritable(tmp.path()));
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);  // only "home"

  const auto work = private_work_dir();
  ASSERT_TRUE(work.has_value()) << work.error().message();
  EXPECT_EQ(work->parent_path(), paths::manager_cache_dir().value());
  const std::string prefix = "extract-" + std::to_string(::getpid()) + "-";
  EXPECT_TRUE(work->filename().native().starts_with(prefix)) << *work;
  EXPECT_EQ(work->filename().native().find_first_not_of("0123456789abcdef", prefix.size()), std::string::npos);
  EXPECT_EQ(mode_bits(*work), 0700u);
  EXPECT_TRUE(fs::is_empty(*work));
}

TEST(FoldersTest, WorkFoldersOfGoneProcessesAreRemovedFirst) {
  TempDir tmp;
  const fs::path cache = paths::manager_cache_dir().value();
  const std::string dead = fmt::format("extract-{}-1a2b", lvkw_test::dead_pid());
  const std::string live = fmt::format("extract-{}-3c4d", ::getppid());
  tmp.write("outside/keep.txt", "outside");
  tmp.write(cache.lexically_relative(tmp.path()) / dead / "payload/reaper", "half unpacked");
  fs::create_directory_symlink(tmp / "outside", cache / dead / "payload/link");
  tmp.write(cache.lexically_relative(tmp.path()) / live / "reaper", "being unpacked");
  tmp.write(cache.lexically_relative(tmp.path()) / "extract-notes/x", "not a work folder");
  tmp.write(cache.lexically_relative(tmp.path()) / "other.txt", "the cache's own");

  const auto work = private_work_dir();
  ASSERT_TRUE(work.has_value()) << work.error().message();
  std::vector<std::string> want = {"extract-notes", live, "other.txt", work->filename().native()};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(lvkw_test::names_in(cache), want);
  EXPECT_EQ(read_file(tmp / "outside/keep.txt"), "outside");  // the link went, not what it leads to
}

TEST(CopyDirContentsTest, CopiesFollowingLinksWithoutLooping) {
  TempDir tmp;
  const fs::path src = tmp / "src";
  tmp.write("src/bin/tool", "tool");
  ::chmod((src / "bin/tool").c_str(), 0751);
  tmp.write("src/data/a.txt", "a");
  tmp.write("elsewhere/shared.txt", "shared");
  fs::create_symlink("bin/tool", src / "tool-link");
  fs::create_directory_symlink("data", src / "data-link");
  fs::create_directory_symlink("..", src / "data/up");  // back to src: not entered again
  fs::create_directory_symlink(".", src / "data/self");
  fs::create_symlink(tmp / "elsewhere/shared.txt", src / "outside-link");
  ASSERT_EQ(::mkfifo((src / "pipe").c_str(), 0600), 0);
  tmp.write("dst/bin/tool", "old content, longer than the new one");

  ASSERT_TRUE(copy_dir_contents(src, tmp / "dst").has_value());
  const fs::path dst = tmp / "dst";
  EXPECT_EQ(read_file(dst / "bin/tool"), "tool");
  EXPECT_EQ(mode_bits(dst / "bin/tool"), 0751u);
  EXPECT_EQ(read_file(dst / "tool-link"), "tool");
  EXPECT_FALSE(fs::is_symlink(dst / "tool-link"));
  EXPECT_EQ(read_file(dst / "data-link/a.txt"), "a");
  EXPECT_FALSE(fs::is_symlink(dst / "data-link"));
  EXPECT_EQ(read_file(dst / "outside-link"), "shared");
  EXPECT_FALSE(fs::exists(dst / "data/up"));
  EXPECT_FALSE(fs::exists(dst / "data/self"));
  EXPECT_FALSE(fs::exists(dst / "pipe"));

  fs::create_symlink("missing", src / "dangling");
  const auto r = copy_dir_contents(src, tmp / "dst2");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), Error::Kind::Io);
  EXPECT_EQ(r.error().text(), (tmp / "dst2/dangling").string());
}

TEST(CopyDirContentsTest, NewFileIsNeverCreatedThroughALink) {
  TempDir tmp;
  const auto src = tmp.write("reaper.ini", "[reaper]\n");
  fs::create_symlink(tmp / "victim", tmp / "link.ini");
  const auto r = copy_new_file(src, tmp / "link.ini");
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(fs::exists(tmp / "victim"));
  ASSERT_TRUE(copy_new_file(src, tmp / "copy.ini").has_value());
  EXPECT_EQ(read_file(tmp / "copy.ini"), "[reaper]\n");
}

}  // namespace
}  // namespace lvkw_core::reaper_install
