#include "core/detect/running.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include "core/detect/detect.hpp"
#include "tests/support/fake_reaper.hpp"
#include "tests/support/running_reaper.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_core::detect {
namespace {

namespace fs = std::filesystem;

TEST(NormalizeForCompareTest, Table) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"/opt/REAPER/", "/opt/REAPER"},
      {"/opt/REAPER//", "/opt/REAPER"},
      {"/opt/REAPER/reaper (deleted)", "/opt/REAPER/reaper"},
      {"/opt/REAPER/reaper (deleted) (deleted)", "/opt/REAPER/reaper (deleted)"},
      {R"(\\?\C:\REAPER\)", R"(C:\REAPER)"},
      {"/x/\xFF", "/x/\xEF\xBF\xBD"},
      {"/", ""},
  };
  for (const auto& [in, want] : rows) EXPECT_EQ(normalize_for_compare(in), want) << in;
}

TEST(FindRunningTest, Table) {
  const fs::path dir = "/nonexistent-lvkw/REAPER";
  struct Row {
    std::string what;
    std::vector<ProcessEntry> procs;
    RunningCheck want;
  };
  const std::vector<Row> rows = {
      {"nothing", {}, {false, 0}},
      {"reaper in the folder", {{"/usr/bin/bash", 1}, {"/nonexistent-lvkw/REAPER/reaper", 42}}, {true, 42}},
      {"reaper wins over an earlier helper below the folder",
       {{"/nonexistent-lvkw/REAPER/Plugins/helper", 7}, {"/nonexistent-lvkw/REAPER/reaper", 42}},
       {true, 42}},
      {"only a helper: the first one",
       {{"/nonexistent-lvkw/REAPER/Plugins/helper", 7}, {"/nonexistent-lvkw/REAPER/other", 8}},
       {true, 7}},
      {"a sibling folder with a longer name", {{"/nonexistent-lvkw/REAPER2/reaper", 9}}, {false, 0}},
      {"the folder name followed by letters", {{"/nonexistent-lvkw/REAPERx", 9}}, {false, 0}},
      {"the file name compares case-insensitively", {{"/nonexistent-lvkw/REAPER/REAPER.EXE", 5}}, {true, 5}},
      {"a replaced executable counts like any other program",
       {{"/nonexistent-lvkw/REAPER/reaper (deleted)", 3}, {"/nonexistent-lvkw/REAPER/reaper", 4}},
       {true, 4}},
      {"a replaced executable alone still matches the folder",
       {{"/nonexistent-lvkw/REAPER/reaper (deleted)", 3}},
       {true, 3}},
      {"reaper elsewhere", {{"/usr/local/bin/reaper", 11}}, {false, 0}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(find_running(row.procs, dir), row.want) << row.what;
  }
  // A trailing "/" on the folder changes nothing; an empty folder matches nothing.
  EXPECT_EQ(find_running({{"/nonexistent-lvkw/REAPER/reaper", 42}}, "/nonexistent-lvkw/REAPER/"),
            (RunningCheck{true, 42}));
  EXPECT_EQ(find_running({{"/reaper", 1}}, "/"), (RunningCheck{false, 0}));
}

TEST(FindRunningTest, FolderReachedThroughALink) {
  lvkw_test::TempDir tmp;
  fs::create_directories(tmp / "real" / "REAPER");
  fs::create_directory_symlink(tmp / "real", tmp / "link");
  const fs::path exe = fs::canonical(tmp / "real" / "REAPER") / "reaper";
  EXPECT_EQ(find_running({{exe, 77}}, tmp / "link" / "REAPER"), (RunningCheck{true, 77}));
}

// A scanner that counts its calls and a clock the test moves.
struct FakeWorld {
  int scans = 0;
  std::vector<ProcessEntry> procs;
  std::chrono::steady_clock::time_point now{};
};

TEST(ProcessCacheTest, ReusesYoungScansOnly) {
  FakeWorld world;
  world.procs = {{"/R/reaper", 1}};
  ProcessCache cache([&] { ++world.scans; return world.procs; }, [&] { return world.now; });

  EXPECT_EQ(reaper_running_recent("/R", cache), (RunningCheck{true, 1}));
  EXPECT_EQ(world.scans, 1);
  world.now += std::chrono::milliseconds(2999);
  world.procs = {{"/R/reaper", 2}};
  EXPECT_EQ(reaper_running_recent("/R", cache), (RunningCheck{true, 1}));  // cached
  EXPECT_EQ(world.scans, 1);

  // The guarding check always scans, and refreshes the cache for views too.
  EXPECT_EQ(reaper_running("/R", cache), (RunningCheck{true, 2}));
  EXPECT_EQ(world.scans, 2);
  world.procs = {};
  world.now += std::chrono::milliseconds(2999);
  EXPECT_EQ(reaper_running_recent("/R", cache), (RunningCheck{true, 2}));
  EXPECT_EQ(world.scans, 2);
  world.now += std::chrono::milliseconds(1);  // exactly 3 whole seconds old
  EXPECT_EQ(reaper_running_recent("/R", cache), (RunningCheck{false, 0}));
  EXPECT_EQ(world.scans, 3);

  EXPECT_TRUE(cache.get(0).empty());
  EXPECT_TRUE(cache.get(0).empty());
  EXPECT_EQ(world.scans, 5);
}

TEST(ProcessCacheTest, ClearForgetsAYoungScan) {
  FakeWorld world;
  world.procs = {{"/R/reaper", 1}};
  ProcessCache cache([&] { ++world.scans; return world.procs; }, [&] { return world.now; });
  EXPECT_EQ(reaper_running_recent("/R", cache), (RunningCheck{true, 1}));
  world.procs = {};
  cache.clear();
  // The clock has not moved: only the cleared cache makes this a new scan.
  EXPECT_EQ(reaper_running_recent("/R", cache), (RunningCheck{false, 0}));
  EXPECT_EQ(world.scans, 2);
  EXPECT_EQ(reaper_running_recent("/R", cache), (RunningCheck{false, 0}));
  EXPECT_EQ(world.scans, 2);
  cache.clear();
  cache.clear();  // clearing an empty cache is harmless
  EXPECT_TRUE(cache.get(60).empty());
  EXPECT_EQ(world.scans, 3);
}

TEST(ProcessCacheTest, ScanRunsOutsideTheLock) {
  // A scanner that asks the same cache again would deadlock if the scan
  // held the mutex.
  int depth = 0;
  ProcessCache* self = nullptr;
  ProcessCache cache(
      [&] {
        if (depth++ == 0) self->get(0);
        return std::vector<ProcessEntry>{{"/x", static_cast<std::uint32_t>(depth)}};
      },
      [] { return std::chrono::steady_clock::now(); });
  self = &cache;
  const auto outer = cache.get(0);
  ASSERT_EQ(outer.size(), 1u);
  // The outer scan stored last: its list is what the cache now holds.
  EXPECT_EQ(cache.get(60), outer);
}

TEST(ScanProcessesTest, SeesThisProcess) {
  const auto procs = scan_processes();
  const auto me = static_cast<std::uint32_t>(::getpid());
  const auto self_exe = fs::read_symlink("/proc/self/exe");
  bool found = false;
  for (std::size_t i = 0; i < procs.size(); ++i) {
    if (i > 0) {
      EXPECT_LT(procs[i - 1].pid, procs[i].pid);
    }
    if (procs[i].pid == me) {
      found = true;
      EXPECT_EQ(procs[i].exe, self_exe);
    }
  }
  EXPECT_TRUE(found);
}

TEST(ReaperRunningTest, LiveProcessNamedReaper) {
  lvkw_test::TempDir tmp;
  const auto reaper = lvkw_test::make_fake_reaper(tmp / "REAPER", {.portable = true});
  fs::create_directory_symlink(reaper.program_dir, tmp / "REAPER-link");
  EXPECT_FALSE(reaper_running(reaper.program_dir).found);
  {
    lvkw_test::RunningReaper helper(reaper.program_dir / "UserPlugins", "helper");
    lvkw_test::RunningReaper proc(reaper.program_dir);
    for (const fs::path& dir : {reaper.program_dir, tmp / "REAPER-link", fs::path(reaper.program_dir.string() + "/")}) {
      EXPECT_EQ(reaper_running(dir), (RunningCheck{true, proc.pid()})) << dir;
    }
    EXPECT_EQ(reaper_running_recent(reaper.program_dir), (RunningCheck{true, proc.pid()}));
    EXPECT_FALSE(reaper_running(tmp / "REAPE").found);

    // Replaced while running: the process list shows " (deleted)"; it still
    // belongs to the folder but no longer counts as REAPER itself.
    proc.stop();
    EXPECT_EQ(reaper_running(reaper.program_dir), (RunningCheck{true, helper.pid()}));
    lvkw_test::RunningReaper replaced(reaper.program_dir);
    fs::remove(replaced.exe());
    lvkw_test::write_file(replaced.exe(), "#!/bin/sh\n");
    const auto check = reaper_running(reaper.program_dir);
    EXPECT_TRUE(check.found);
    EXPECT_TRUE(check.pid == helper.pid() || check.pid == replaced.pid());
  }
  EXPECT_FALSE(reaper_running(reaper.program_dir).found);
}

}  // namespace
}  // namespace lvkw_core::detect
