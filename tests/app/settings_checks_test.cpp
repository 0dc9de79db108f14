/*
 * Runs backup_dir_refusal over a table of folder texts and compares the answer: no value when the
 * text is accepted, otherwise the exact refusal message. Files, folders and links made in a
 * temporary folder back the rows.
 */
#include "app/commands/settings_checks.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace lvkw_app {
namespace {

namespace fs = std::filesystem;

TEST(BackupDirRefusalTest, BlankAbsoluteFolderOrRefusal) {
  lvkw_test::TempDir tmp;
  const fs::path file = tmp.write("a-file", "x");
  fs::create_directories(tmp / "folder");
  // The links show that a path is judged by what it leads to: to-folder is accepted, to-file is
  // refused as a file.
  fs::create_symlink(tmp / "folder", tmp / "to-folder");
  fs::create_symlink(file, tmp / "to-file");
  const std::string root = tmp.path().string();

  const std::optional<std::string_view> ok;
  const std::optional<std::string_view> relative = "the backup folder must be an absolute path";
  const std::optional<std::string_view> is_file = "the backup folder is a file";
  struct Row {
    std::string dir;
    std::optional<std::string_view> want;
  };
  // Blanks around a path do not change the verdict, a folder that does not exist yet is accepted,
  // and ~ is not expanded, so ~/backups counts as relative.
  const std::vector<Row> rows = {
      {"", ok},
      {"  \t ", ok},
      {"\xE3\x80\x80", ok},  // U+3000 is white space too
      {root + "/not-yet/made", ok},
      {"  " + root + "/folder  ", ok},
      {root + "/to-folder", ok},
      {"rel/dir", relative},
      {"  rel ", relative},
      {"~/backups", relative},
      {root + "/a-file", is_file},
      {" " + root + "/a-file ", is_file},
      {root + "/to-file", is_file},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(backup_dir_refusal(row.dir), row.want) << row.dir;
  }
}

}  // namespace
}  // namespace lvkw_app
