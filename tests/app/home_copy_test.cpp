/*
 * Copies small folder trees with copy_home and compares the target with the source: permission
 * bits, file contents, symbolic links and empty folders. The second test covers sources that must
 * be refused, with an error that names the path at fault.
 */
#include "tests/support/home_copy.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/temp_dir.hpp"

namespace lvkw_test {
namespace {

namespace fs = std::filesystem;

TEST(HomeCopyTest, KeepsModesAndCopiesLinksAsLinks) {
  TempDir tmp;
  const fs::path src = tmp / "world/home";
  tmp.write("world/home/.config/app/secret.json", "{}");
  tmp.write("world/home/opt/REAPER/reaper", "#!/bin/sh\n");
  tmp.write("world/home/notes.txt", "notes");
  // Modes are set after all files are written, since notes.txt becomes read-only at 0444 and could
  // not then be opened for writing by an ordinary user.
  fs::permissions(src / ".config/app/secret.json", fs::perms(0600));
  fs::permissions(src / "opt/REAPER/reaper", fs::perms(0755));
  fs::permissions(src / "notes.txt", fs::perms(0444));
  fs::permissions(src / ".config/app", fs::perms(0700));
  // One link is relative and one points at nothing. Comparing the stored targets below shows that
  // neither was followed or rewritten; following the second would fail.
  fs::create_symlink("opt/REAPER/reaper", src / "launcher");
  fs::create_symlink("/nowhere/at/all", src / "dangling");
  fs::create_directories(src / "empty");
  // Replaced in the target, not kept.
  const fs::path home = tmp / "home";
  tmp.write("home/notes.txt", "old");

  auto copied = copy_home(src, home);
  ASSERT_TRUE(copied) << copied.error();

  struct Case {
    const char* rel;
    unsigned mode;
  };
  // notes.txt already exists in the target with other content, so its 0444 shows that a replaced
  // file takes the source's mode too.
  const Case files[] = {{".config/app/secret.json", 0600}, {"opt/REAPER/reaper", 0755}, {"notes.txt", 0444},
                        {".config/app", 0700}};
  for (const auto& c : files) EXPECT_EQ(mode_bits(home / c.rel), c.mode) << c.rel;
  EXPECT_EQ(read_file(home / "notes.txt"), "notes");
  EXPECT_EQ(read_file(home / "opt/REAPER/reaper"), "#!/bin/sh\n");
  EXPECT_TRUE(fs::is_directory(home / "empty"));
  for (const char* link : {"launcher", "dangling"}) {
    EXPECT_TRUE(fs::is_symlink(home / link)) << link;
    EXPECT_EQ(fs::read_symlink(home / link), fs::read_symlink(src / link)) << link;
  }
}

TEST(HomeCopyTest, RefusesWhatIsNeitherFolderFileNorLink) {
  TempDir tmp;
  fs::create_directories(tmp / "world/home");
  // Opening a pipe for reading normally blocks until a writer appears, so copy_home has to
  // recognise it by type before trying to read it.
  ASSERT_EQ(::mkfifo((tmp / "world/home/pipe").c_str(), 0600), 0);
  auto copied = copy_home(tmp / "world/home", tmp / "home");
  ASSERT_FALSE(copied);
  EXPECT_NE(copied.error().find("pipe"), std::string::npos) << copied.error();

  auto missing = copy_home(tmp / "nowhere", tmp / "home");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("nowhere"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace lvkw_test
