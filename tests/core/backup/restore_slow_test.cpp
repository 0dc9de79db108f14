// Backups past 4 GiB made and restored again; slow and disk-hungry (about
// 15 GB of temporary files), so disabled in CI. Run them with
//   core_backup_restore_slow_test --gtest_also_run_disabled_tests
#include "core/backup/restore.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/backup/create.hpp"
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

// A sparse file of `size` bytes (zeros taking no disk space) with a marker
// near its start, just past 4 GiB when it reaches that far, and at its end,
// so a shifted or cut copy shows.
struct Sparse {
  std::string rel;
  std::uint64_t size;
};

std::vector<std::uint64_t> marker_offsets(std::uint64_t size) {
  std::vector<std::uint64_t> at = {100};
  if (size > (4ull << 30) + 200) at.push_back((4ull << 30) + 100);
  at.push_back(size - 8);
  return at;
}

// Eight bytes naming the file and the place.
std::string marker(const std::string& rel, std::uint64_t at) {
  return (rel.substr(rel.size() - 5) + std::to_string(at % 1000) + "___").substr(0, 8);
}

void make_sparse(const fs::path& file, const Sparse& s) {
  fs::create_directories(file.parent_path());
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(s.size)), 0);
  for (std::uint64_t at : marker_offsets(s.size)) {
    const std::string m = marker(s.rel, at);
    ASSERT_EQ(::pwrite(fd, m.data(), m.size(), static_cast<off_t>(at)), static_cast<ssize_t>(m.size()));
  }
  ::close(fd);
}

void expect_sparse(const fs::path& file, const Sparse& s) {
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
  EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), s.size) << file;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (std::uint64_t at : marker_offsets(s.size)) {
    const std::string want = marker(s.rel, at);
    std::string got(want.size(), '\0');
    EXPECT_EQ(::pread(fd, got.data(), got.size(), static_cast<off_t>(at)), static_cast<ssize_t>(got.size()));
    EXPECT_EQ(got, want) << file << " at " << at;
  }
  ::close(fd);
}

// Backs the files up, removes them, restores the backup and finds them back.
void round_trip(const std::vector<Sparse>& files) {
  TempDir tmp;
  const fs::path res = tmp / "REAPER";
  for (const Sparse& s : files) make_sparse(res / s.rel, s);
  tmp.write("REAPER/reaper.ini", "[reaper]\n");
  const model::Install install = install_at(res);
  auto info = create(install, tmp / "b", tmp / "backups.json", "manual", nullptr);
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_TRUE(info->verified);
  EXPECT_EQ(info->files, files.size() + 1);
  const auto test = command_output("unzip -tq " + shell_quote(tmp / "b" / info->id));
  EXPECT_EQ(test.status, 0) << test.out;

  for (const Sparse& s : files) fs::remove(res / s.rel);
  auto report = restore(install, tmp / "b", tmp / "backups.json", info->id, false, nullptr);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->restored, files.size() + 1);
  EXPECT_TRUE(report->failed.empty()) << report->failed.front();
  for (const Sparse& s : files) expect_sparse(res / s.rel, s);
}

TEST(RestoreSlowTest, DISABLED_DeflatedEntryOf4500000000BytesRoundTrips) {
  round_trip({{"Data/huge.bin", 4'500'000'000}});
}

// Three stored files of 1.5 GB: no entry is large, but the archive passes
// 4 GiB, so the manifest's offset and the directory's need ZIP64.
TEST(RestoreSlowTest, DISABLED_StoredArchivePast4GiBRoundTrips) {
  round_trip({{"Audio/a.wav", 1'500'000'000}, {"Audio/b.wav", 1'500'000'000}, {"Audio/c.wav", 1'500'000'000}});
}

}  // namespace
}  // namespace lvkw_core::backup
