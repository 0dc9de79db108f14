#include "core/exec/files.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>

#include "tests/support/running_reaper.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_core::exec {
namespace {

namespace fs = std::filesystem;
using lvkw_test::mode_of;
using lvkw_test::names_in;
using namespace std::chrono_literals;

// Sets the umask for one test and puts the old one back.
struct Umask {
  explicit Umask(mode_t mask) : old(::umask(mask)) {}
  ~Umask() { ::umask(old); }
  mode_t old;
};


TEST(WriteAtomicTest, PermissionBits) {
  struct Case {
    const char* name;
    std::optional<mode_t> before;  // none: no file yet
    WriteOptions options;
    mode_t expected;
  };
  const std::vector<Case> cases = {
      {"new file: 0666 less the umask", std::nullopt, {}, 0644},
      {"replaced file keeps its bits", 0600, {}, 0600},
      {"replaced executable keeps its bits", 0755, {.sync = false}, 0755},
      {"exact bits ignore the umask", std::nullopt, {.mode = 0775}, 0775},
      {"exact bits win over the old ones", 0600, {.mode = 0640}, 0640},
  };
  Umask mask(022);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lvkw_test::TempDir tmp;
    const fs::path target = tmp / "f";
    if (c.before) {
      tmp.write("f", "old");
      ::chmod(target.c_str(), *c.before);
    }
    ASSERT_TRUE(write_atomic(target, "new", c.options));
    EXPECT_EQ(lvkw_test::read_file(target), "new");
    EXPECT_EQ(mode_of(target), c.expected);
    EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"f", "home"}));
  }
}

TEST(WriteAtomicTest, CreatesTheFolderChain) {
  lvkw_test::TempDir tmp;
  const fs::path target = tmp / "r/LV-Kestrelwarden/journal/x.json";
  ASSERT_TRUE(write_atomic(target, "{}"));
  EXPECT_EQ(lvkw_test::read_file(target), "{}");
}

// The link itself is replaced; the new file takes the bits of the file the
// link pointed to, which stays as it was.
TEST(WriteAtomicTest, ALinkAtTheTargetIsReplacedNotFollowed) {
  lvkw_test::TempDir tmp;
  const fs::path pointed = tmp.write("pointed", "keep");
  ::chmod(pointed.c_str(), 0600);
  fs::create_symlink(pointed, tmp / "link");
  ASSERT_TRUE(write_atomic(tmp / "link", "new"));
  EXPECT_FALSE(fs::is_symlink(tmp / "link"));
  EXPECT_EQ(lvkw_test::read_file(tmp / "link"), "new");
  EXPECT_EQ(mode_of(tmp / "link"), 0600u);
  EXPECT_EQ(lvkw_test::read_file(pointed), "keep");
}

// A leftover temporary of the next name (a file or a link) is removed first;
// the link's target is never written.
TEST(WriteAtomicTest, LeftoverTemporaryIsRemovedWithoutFollowingIt) {
  lvkw_test::TempDir tmp;
  const fs::path victim = tmp.write("victim", "keep");
  const fs::path target = tmp / "f";
  fs::create_symlink(victim, temp_name(target, TMP_SEQ.load()));
  ASSERT_TRUE(write_atomic(target, "new"));
  EXPECT_EQ(lvkw_test::read_file(victim), "keep");
  EXPECT_EQ(lvkw_test::read_file(target), "new");
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"f", "home", "victim"}));
}

// Only temporaries of this very file whose process is gone go; a link of
// such a name goes without its target being touched.
TEST(WriteAtomicTest, DeadProcessesTemporariesAreRemoved) {
  lvkw_test::TempDir tmp;
  const fs::path victim = tmp.write("victim", "keep");
  const std::string dead = std::to_string(lvkw_test::dead_pid());
  const std::string alive = std::to_string(::getpid());
  tmp.write("d/a.lua", "placed");
  for (const auto& name : {"a.lua.lvkw-tmp-" + dead + "-1", "a.lua.lvkw-tmp-" + dead + "-22"}) {
    tmp.write("d/" + name, "half");
  }
  fs::create_symlink(victim, tmp / "d" / ("a.lua.lvkw-tmp-" + dead + "-3"));
  const std::vector<std::string> kept = {
      "a.lua",
      "a.lua.lvkw-tmp-" + alive + "-1",  // a write still under way
      "a.lua.lvkw-tmp-0-1",              // no process id
      "a.lua.lvkw-tmp-x-1",
      "a.lua.lvkw-tmp-99999999999-1",
      "b.lua.lvkw-tmp-" + dead + "-1",   // another file's
      "xa.lua.lvkw-tmp-" + dead + "-1",
  };
  for (const std::string& name : kept) {
    if (name != "a.lua") tmp.write("d/" + name, "x");
  }
  remove_dead_temporaries(tmp / "d/a.lua");
  auto expected = kept;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(tmp / "d"), expected);
  EXPECT_EQ(lvkw_test::read_file(victim), "keep");
  remove_dead_temporaries(tmp / "missing/a.lua");  // no folder: nothing to do
}

TEST(WriteAtomicTest, TemporaryNamesCountUp) {
  lvkw_test::TempDir tmp;
  const fs::path target = tmp / "state.json";
  EXPECT_EQ(temp_name("/r/LV-Kestrelwarden/state.json", 7),
            fs::path("/r/LV-Kestrelwarden/state.json.lvkw-tmp-" + std::to_string(::getpid()) + "-7"));
  const std::uint64_t first = TMP_SEQ.load();
  ASSERT_TRUE(write_atomic(target, "a"));
  ASSERT_TRUE(write_atomic(target, "b"));
  EXPECT_EQ(TMP_SEQ.load(), first + 2);
}

TEST(WriteAtomicTest, FailuresNameTheirPathAndLeaveNothingBehind) {
  struct Case {
    const char* name;
    const char* target;    // relative to the test folder
    const char* in_way;    // a folder (ending in "/") or a file made first
    const char* io_path;   // what the error names
  };
  const std::vector<Case> cases = {
      {"a folder at the target: the rename fails", "t", "t/child/", "t"},
      {"a file where the parent goes: the folder fails", "p/t", "p", "p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lvkw_test::TempDir tmp;
    const std::string in_way = c.in_way;
    if (in_way.ends_with('/')) {
      fs::create_directories(tmp / in_way);
    } else {
      tmp.write(in_way, "file");
    }
    const auto before = names_in(tmp.path());
    const auto r = write_atomic(tmp / c.target, "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), Error::Kind::Io);
    EXPECT_EQ(r.error().text(), (tmp / c.io_path).string());
    EXPECT_EQ(names_in(tmp.path()), before);
  }
  lvkw_test::TempDir tmp;
  fs::create_directories(tmp / "t/child");
  ASSERT_FALSE(write_atomic(tmp / "t", "x"));
  EXPECT_EQ(names_in(tmp / "t"), std::vector<std::string>{"child"});
}

TEST(ExecFilesTest, MkdirsAndRead) {
  lvkw_test::TempDir tmp;
  ASSERT_TRUE(mkdirs(tmp / "a/b/c"));
  ASSERT_TRUE(mkdirs(tmp / "a/b/c"));  // an existing folder is fine
  tmp.write("file", "content");
  const auto in_way = mkdirs(tmp / "file/sub");
  ASSERT_FALSE(in_way);
  EXPECT_EQ(in_way.error().text(), (tmp / "file/sub").string());

  EXPECT_EQ(*read(tmp / "file"), "content");
  ::chmod((tmp / "file").c_str(), 0640);
  EXPECT_EQ(read_with_mode(tmp / "file")->mode, 0640u);
  for (const char* name : {"missing", "a"}) {
    const auto r = read(tmp / name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().kind(), Error::Kind::Io);
    EXPECT_EQ(r.error().text(), (tmp / name).string());
  }
}

// A FIFO is refused at once instead of waiting for a writer.
TEST(ExecFilesTest, ReadNeverWaitsOnAFifo) {
  lvkw_test::TempDir tmp;
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  auto result = std::async(std::launch::async, [&] { return read(tmp / "fifo"); });
  ASSERT_EQ(result.wait_for(60s), std::future_status::ready);
  const auto r = result.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::Io);
}

TEST(ExecFilesTest, NowTextIsUtcToTheSecond) {
  const auto moment = std::chrono::sys_days(std::chrono::year(2026) / 3 / 1) + 9h + 5min + 3s + 750ms;
  EXPECT_EQ(now_text([&] { return std::chrono::system_clock::time_point(moment); }), "2026-03-01T09:05:03Z");
  EXPECT_EQ(now_text().size(), 20u);
}

}  // namespace
}  // namespace lvkw_core::exec
