#include "app/commands/revealable_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace lvkw_app {
namespace {

namespace fs = std::filesystem;

TEST(RevealableDirTest, ComparesWholeComponentsOfResolvedFolders) {
  lvkw_test::TempDir tmp;
  const fs::path data = tmp / "data";
  const fs::path res = tmp / "res";
  fs::create_directories(data / "sub");
  fs::create_directories(res);
  fs::create_directories(tmp / "data-old");
  fs::create_directories(tmp / "real");
  // A managed folder named through a link counts where the link leads.
  fs::create_symlink(tmp / "real", tmp / "link");
  const fs::path canon_tmp = fs::canonical(tmp.path());

  const std::vector<fs::path> managed = {
      tmp.path() / "gone",             // cannot be resolved: compared as written
      data.string() + "/./",           // "." and a trailing separator do not matter
      tmp / "link",
      "",                              // an empty entry contains nothing
  };
  struct Row {
    fs::path path;
    bool want;
  };
  const std::vector<Row> rows = {
      {canon_tmp / "data", true},
      {canon_tmp / "data" / "sub", true},
      {canon_tmp / "real", true},
      {canon_tmp / "real" / "x", true},
      {tmp.path() / "gone" / "x", true},
      {canon_tmp / "data-old", false},
      {canon_tmp, false},
      {canon_tmp / "link", false},  // the link itself is not where it leads
      {"/", false},
      {canon_tmp / "res", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(revealable_dir(row.path, managed), row.want) << row.path;
  }
  EXPECT_FALSE(revealable_dir(canon_tmp / "data", {}));
}

}  // namespace
}  // namespace lvkw_app
