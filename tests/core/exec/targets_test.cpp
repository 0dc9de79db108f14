#include "core/exec/targets.hpp"

#include <gtest/gtest.h>

#include "tests/support/components.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_core::exec {
namespace {

namespace fs = std::filesystem;

TEST(TargetPathTest, JoinsPlainPathsAndRefusesTheRest) {
  lvkw_test::TempDir tmp;
  const fs::path res = tmp / "res";
  fs::create_directories(res / "Scripts/real");
  fs::create_symlink(tmp.path(), res / "Scripts/linked");
  fs::create_symlink(tmp / "elsewhere", res / "Scripts/dangling.lua");
  const auto install = lvkw_test::install_at(res);

  struct Case {
    std::string rel;
    std::optional<std::string> joined;  // relative to res; none: refused with `message`
    std::string message;
  };
  const std::vector<Case> cases = {
      {"Scripts/real/a.lua", "Scripts/real/a.lua", ""},
      {"Scripts/new/deeper/a.lua", "Scripts/new/deeper/a.lua", ""},
      {"Scripts/./a.lua", "Scripts/a.lua", ""},
      {"../x", std::nullopt, "unsafe target path: ../x"},
      {"Scripts\\a.lua", std::nullopt, "unsafe target path: Scripts\\a.lua"},
      {"C:/a.lua", std::nullopt, "unsafe target path: C:/a.lua"},
      {"/etc/passwd", std::nullopt, "unsafe target path: /etc/passwd"},
      {"Scripts/linked/a.lua", std::nullopt, "target path crosses a link/junction: Scripts/linked/a.lua"},
      {"Scripts/dangling.lua", std::nullopt, "target path crosses a link/junction: Scripts/dangling.lua"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    const auto r = target_path(install, c.rel);
    if (c.joined) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, res / *c.joined);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), Error::Kind::Other);
      EXPECT_EQ(r.error().message(), c.message);
    }
  }
}

TEST(StageNameTest, OnlyOnePlainName) {
  using namespace std::string_literals;
  for (const std::string good : {"a.zip", "reaper.tar.xz", ".hidden", "a b", "...", "caf\xC3\xA9"}) {
    EXPECT_TRUE(check_stage_name(good)) << good;
  }
  for (const std::string& bad : {""s, "."s, ".."s, "a/b"s, "/abs"s, "dir/"s, "a\0b"s}) {
    const auto r = check_stage_name(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind(), Error::Kind::Other);
    EXPECT_EQ(r.error().message(), "unsafe stage name: " + bad);
  }
  EXPECT_FALSE(check_stage_names(plan::Extract{.stage = "a.zip", .into = ".."}));
  EXPECT_FALSE(check_stage_names(plan::RunReaperInstaller{
      .stage = "../r.tar.xz", .portable = false, .target_dir = "/x", .reversible = false}));
  EXPECT_TRUE(check_stage_names(plan::RemoveFile{.target = "../not/a/stage"}));
}

TEST(RelStrTest, JoinsComponentsWithSlashes) {
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {"Scripts//a/./b.lua", "Scripts/a/b.lua"},
      {"/etc/x", "//etc/x"},
      {"a/b/", "a/b"},
      {"./a", "./a"},
      {"a/../b", "a/../b"},
      {"name", "name"},
      {fs::path("bad\xFF/x"), "bad\xEF\xBF\xBD/x"},
  };
  for (const auto& [path, text] : cases) EXPECT_EQ(rel_str(path), text) << path;
}

}  // namespace
}  // namespace lvkw_core::exec
