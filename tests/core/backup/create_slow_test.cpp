// Large archives; slow, so disabled in CI. Run them with
//   core_backup_create_slow_test --gtest_also_run_disabled_tests
#include "core/backup/create.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "core/backup/manifest.hpp"
#include "tests/support/command_output.hpp"
#include "tests/support/components.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_core::backup {
namespace {

namespace fs = std::filesystem;
using lvkw_test::command_output;
using lvkw_test::install_at;
using lvkw_test::shell_quote;
using lvkw_test::TempDir;

TEST(CreateBackupSlowTest, DISABLED_FileOverTheZip64ThresholdGetsTheExtraField) {
  TempDir tmp;
  fs::create_directories(tmp / "REAPER");
  {
    // Sparse: takes no disk space, reads as zeros.
    const int fd = ::open((tmp / "REAPER/huge.wav").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 3'900'000'001), 0);
    ::close(fd);
  }
  auto info = create(install_at(tmp / "REAPER"), tmp / "b", tmp / "backups.json", "manual", nullptr);
  ASSERT_TRUE(info) << info.error().message();
  const fs::path zip = tmp / "b" / info->id;
  const auto test = command_output("unzip -t " + shell_quote(zip));
  EXPECT_EQ(test.status, 0) << test.out;
  // The first local header: "huge.wav" with the ZIP64 extra field (id 1).
  std::string head(64, '\0');
  std::ifstream(zip, std::ios::binary).read(head.data(), 64);
  ASSERT_EQ(head.substr(30, 8), "huge.wav");
  EXPECT_EQ(static_cast<unsigned char>(head[28]), 20);  // extra field length
  EXPECT_EQ(head.substr(38, 2), std::string("\x01\x00", 2));
}

TEST(CreateBackupSlowTest, DISABLED_MoreThan65535Files) {
  TempDir tmp;
  for (int i = 0; i < 65'600; ++i) {
    tmp.write(fs::path("REAPER") / ("d" + std::to_string(i % 100)) / std::to_string(i), "x");
  }
  auto info = create(install_at(tmp / "REAPER"), tmp / "b", tmp / "backups.json", "manual", nullptr);
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->files, 65'600u);
  const auto test = command_output("unzip -tq " + shell_quote(tmp / "b" / info->id));
  EXPECT_EQ(test.status, 0) << test.out;
}

}  // namespace
}  // namespace lvkw_core::backup
