#include "core/exec/apply.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/support/components.hpp"
#include "tests/support/fake_fetcher.hpp"
#include "tests/support/fake_reaper.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_core::exec {
namespace {

namespace fs = std::filesystem;
using lvkw_test::mode_of;
using namespace plan;

const std::string kOld = "old content\n";
const std::string kNew = "new content\n";

// One installation with a run's stage and backup folders, and a record of
// every write-ahead call with what the target held at that moment.
struct ApplyFixture {
  lvkw_test::TempDir tmp;
  fs::path res = tmp / "res";
  fs::path stage = res / "LV-Kestrelwarden/stage/run";
  fs::path backup = res / "LV-Kestrelwarden/backup/run";
  model::Install install = lvkw_test::install_at(res);
  lvkw_test::FakeFetcher fetcher;
  RunMap run_map;
  struct Journalled {
    UndoInfo undo;
    std::optional<std::string> target_then;  // none: nothing there
  };
  std::vector<Journalled> journalled;
  std::optional<Error> refuse;  // the write-ahead fails with this
  std::atomic<bool> cancel{false};  // the steps' cancel flag

  ApplyFixture() { fs::create_directories(stage); }

  Result<UndoInfo> run(const Step& step, std::string_view watched_target = "") {
    const WriteAhead write_ahead = [&](const UndoInfo& undo) -> Result<void> {
      std::optional<std::string> then;
      if (!watched_target.empty() && fs::exists(res / watched_target)) {
        then = lvkw_test::read_file(res / watched_target);
      }
      journalled.push_back({undo, then});
      if (refuse) return std::unexpected(*refuse);
      return {};
    };
    return apply(step, install, fetcher, stage, backup, run_map, write_ahead, nullptr, &cancel);
  }
};

Step download(std::string url, std::optional<std::string> sha, std::string stage) {
  return Download{
      .url = std::move(url), .sha256 = std::move(sha), .stage = std::move(stage), .size_hint = std::nullopt};
}

Step place(std::string stage, std::string target, std::string sha = "") {
  return PlaceFile{.stage = std::move(stage), .target = std::move(target), .sha256 = std::move(sha)};
}

TEST(DownloadStepTest, FetchesVerifiesAndStages) {
  ApplyFixture f;
  f.fetcher.serve("https://x.example/a.zip", kNew).serve("https://x.example/bad.zip", "tampered");
  const std::string sha = net::sha256_hex(kNew);

  auto ok = f.run(download("https://x.example/a.zip", sha, "a.zip"));
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(*ok, UndoInfo(UndoNone{}));
  EXPECT_EQ(lvkw_test::read_file(f.stage / "a.zip"), kNew);
  const auto calls = f.fetcher.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].watched);
  EXPECT_EQ(calls[0].max_bytes, 536870912u);

  auto bad = f.run(download("https://x.example/bad.zip", sha, "bad.zip"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), Error::Kind::Checksum);
  EXPECT_EQ(bad.error().text(), "https://x.example/bad.zip");
  auto missing = f.run(download("https://x.example/none.zip", std::nullopt, "none.zip"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "network: https://x.example/none.zip: HTTP 404");
  EXPECT_EQ(lvkw_test::read_file(f.stage / "a.zip"), kNew);
  EXPECT_EQ(std::distance(fs::directory_iterator(f.stage), fs::directory_iterator()), 1);
  EXPECT_TRUE(f.journalled.empty());
}

TEST(DownloadStepTest, CancelledWhileFetching) {
  ApplyFixture f;
  auto gate = std::make_shared<lvkw_test::Gate>();
  f.fetcher.serve("https://x.example/a.zip", kNew).hold_at(gate);
  f.cancel = true;
  auto r = f.run(download("https://x.example/a.zip", std::nullopt, "a.zip"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::Cancelled);
  EXPECT_FALSE(fs::exists(f.stage / "a.zip"));
}

// Stage names are checked before anything is fetched, read or written.
TEST(ApplyTest, UnsafeStageNamesAreRefusedFirst) {
  const std::vector<Step> steps = {
      download("https://x.example/a", std::nullopt, "../a"),
      download("https://x.example/a", std::nullopt, ""),
      place("..", "Scripts/a.lua"),
      place("sub/a", "Scripts/a.lua"),
      Extract{.stage = "a.zip", .into = "."},
      RunReaperInstaller{.stage = "/etc/passwd", .portable = false, .target_dir = "/p", .reversible = false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(to_json(step).dump());
    ApplyFixture f;
    f.tmp.write("res/LV-Kestrelwarden/stage/a", kNew);
    f.fetcher.serve("https://x.example/a", kNew);
    auto r = f.run(step);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), Error::Kind::Other);
    EXPECT_TRUE(r.error().message().starts_with("unsafe stage name: ")) << r.error().message();
    EXPECT_TRUE(f.fetcher.calls().empty());
    EXPECT_FALSE(fs::exists(f.res / "Scripts"));
    EXPECT_TRUE(f.journalled.empty());
  }
}

// A new file: delete_new, journalled before the file exists, no backup.
TEST(BackupProgramDirTest, SnapshotsTheFolderIntoTheRunBackup) {
  ApplyFixture f;
  const fs::path program = f.tmp / "reaper";
  lvkw_test::write_file(program / "reaper", "binary");
  lvkw_test::write_file(program / "Plugins/a.so", "plugin");
  auto r = f.run(BackupProgramDir{.dir = program.string()});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, UndoInfo(UndoNone{}));
  EXPECT_TRUE(f.journalled.empty());
  EXPECT_EQ(lvkw_test::read_file(f.backup / "program/reaper"), "binary");
  EXPECT_EQ(lvkw_test::read_file(f.backup / "program/Plugins/a.so"), "plugin");
  EXPECT_TRUE(fs::is_regular_file(f.backup / "program/manifest.json"));
}

TEST(PlaceFileTest, NewTarget) {
  ApplyFixture f;
  f.tmp.write("res/LV-Kestrelwarden/stage/run/s", kNew);
  const std::string sha = net::sha256_hex(kNew);
  auto r = f.run(place("s", "Scripts/Deep/er/a.lua"), "Scripts/Deep/er/a.lua");
  ASSERT_TRUE(r) << r.error().message();
  // Scripts, Deep and er are all new: undo removes them again.
  const UndoInfo expected = DeleteNew{.target = "Scripts/Deep/er/a.lua", .installed_sha256 = sha, .new_parent_dirs = 3};
  EXPECT_EQ(*r, expected);
  ASSERT_EQ(f.journalled.size(), 1u);
  EXPECT_EQ(f.journalled[0].undo, expected);
  EXPECT_EQ(f.journalled[0].target_then, std::nullopt);
  EXPECT_EQ(lvkw_test::read_file(f.res / "Scripts/Deep/er/a.lua"), kNew);
  EXPECT_EQ(f.run_map, (RunMap{{"Scripts/Deep/er/a.lua", sha}}));
  EXPECT_FALSE(fs::exists(f.backup));
}

// A replaced file is copied first, with its bits, once per run: both steps
// name the same copy of the content from before the run.
TEST(PlaceFileTest, ReplacedTargetIsBackedUpOncePerRun) {
  ApplyFixture f;
  const fs::path target = f.tmp.write("res/Scripts/a.lua", kOld);
  ::chmod(target.c_str(), 0750);
  f.tmp.write("res/LV-Kestrelwarden/stage/run/s1", kNew);
  f.tmp.write("res/LV-Kestrelwarden/stage/run/s2", "third\n");
  const fs::path copy = f.backup / "files/Scripts/a.lua";

  auto first = f.run(place("s1", "Scripts/a.lua"), "Scripts/a.lua");
  ASSERT_TRUE(first) << first.error().message();
  auto second = f.run(place("s2", "Scripts/a.lua"), "Scripts/a.lua");
  ASSERT_TRUE(second) << second.error().message();

  EXPECT_EQ(*first, UndoInfo(RestoreBackup{.target = "Scripts/a.lua",
                                           .backup = copy.string(),
                                           .installed_sha256 = net::sha256_hex(kNew)}));
  EXPECT_EQ(*second, UndoInfo(RestoreBackup{.target = "Scripts/a.lua",
                                            .backup = copy.string(),
                                            .installed_sha256 = net::sha256_hex("third\n")}));
  ASSERT_EQ(f.journalled.size(), 2u);
  EXPECT_EQ(f.journalled[0].target_then, kOld);  // journalled before the change
  EXPECT_EQ(lvkw_test::read_file(copy), kOld);
  EXPECT_EQ(mode_of(copy), 0750u);
  EXPECT_EQ(lvkw_test::read_file(target), "third\n");
  EXPECT_EQ(mode_of(target), 0750u);
  EXPECT_EQ(f.run_map.at("Scripts/a.lua"), net::sha256_hex("third\n"));
  // Only the copy itself is in its folder: no temporary left over.
  EXPECT_EQ(std::distance(fs::directory_iterator(copy.parent_path()), fs::directory_iterator()), 1);
}

TEST(PlaceFileTest, Checksums) {
  const std::string sha = net::sha256_hex(kNew);
  std::string upper = sha;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string sha;
    bool ok;
  };
  for (const Case& c : std::vector<Case>{{sha, true}, {upper, true}, {"", true}, {sha.substr(1), false},
                                         {std::string(64, '0'), false}}) {
    SCOPED_TRACE(c.sha);
    ApplyFixture f;
    f.tmp.write("res/LV-Kestrelwarden/stage/run/s", kNew);
    auto r = f.run(place("s", "Scripts/a.lua", c.sha));
    EXPECT_EQ(r.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(f.run_map.at("Scripts/a.lua"), sha);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::checksum("s", c.sha, sha));
    EXPECT_FALSE(fs::exists(f.res / "Scripts"));
    EXPECT_TRUE(f.journalled.empty());
  }
}

TEST(PlaceFileTest, RefusalsChangeNothing) {
  struct Case {
    const char* name;
    Step step;
    Error::Kind kind;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"climbs out", place("s", "../x"), Error::Kind::Other, "unsafe target path: ../x"},
      {"backslash", place("s", "Scripts\\x"), Error::Kind::Other, "unsafe target path: Scripts\\x"},
      {"colon", place("s", "C:x"), Error::Kind::Other, "unsafe target path: C:x"},
      {"through a link", place("s", "Linked/x.lua"), Error::Kind::Other,
       "target path crosses a link/junction: Linked/x.lua"},
      {"no staged file", place("missing", "Scripts/x.lua"), Error::Kind::Io, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ApplyFixture f;
    f.tmp.write("res/LV-Kestrelwarden/stage/run/s", kNew);
    fs::create_directories(f.tmp / "elsewhere");
    fs::create_symlink(f.tmp / "elsewhere", f.res / "Linked");
    auto r = f.run(c.step);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), c.kind);
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message(), c.message);
    }
    EXPECT_TRUE(fs::is_empty(f.tmp / "elsewhere"));
    EXPECT_FALSE(fs::exists(f.res / "Scripts"));
    EXPECT_FALSE(fs::exists(f.backup));
    EXPECT_TRUE(f.journalled.empty());
  }
}

// A write-ahead that fails ends the step before the change.
TEST(PlaceFileTest, FailedWriteAheadLeavesTheTarget) {
  ApplyFixture f;
  const fs::path target = f.tmp.write("res/Scripts/a.lua", kOld);
  f.tmp.write("res/LV-Kestrelwarden/stage/run/s", kNew);
  f.refuse = Error::io_errno(f.res / "LV-Kestrelwarden/journal/x.json", EISDIR);
  auto r = f.run(place("s", "Scripts/a.lua"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), *f.refuse);
  EXPECT_EQ(lvkw_test::read_file(target), kOld);
  EXPECT_FALSE(fs::exists(f.res / "Scripts/b.lua"));
  auto fresh = f.run(place("s", "Scripts/b.lua"));
  ASSERT_FALSE(fresh);
  EXPECT_FALSE(fs::exists(f.res / "Scripts/b.lua"));
}

TEST(RemoveFileTest, MissingTargetWritesNothing) {
  ApplyFixture f;
  auto r = f.run(RemoveFile{.target = "Scripts/none.lua"});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, UndoInfo(UndoNone{}));
  ASSERT_EQ(f.journalled.size(), 1u);
  EXPECT_EQ(f.journalled[0].undo, UndoInfo(UndoNone{}));
  EXPECT_FALSE(fs::exists(f.backup));
}

TEST(RemoveFileTest, ExistingTargetIsCopiedThenRemoved) {
  ApplyFixture f;
  const fs::path target = f.tmp.write("res/Effects/x.jsfx", kOld);
  ::chmod(target.c_str(), 0604);
  const fs::path copy = f.backup / "files/Effects/x.jsfx";
  auto r = f.run(RemoveFile{.target = "Effects/x.jsfx"}, "Effects/x.jsfx");
  ASSERT_TRUE(r) << r.error().message();
  const UndoInfo expected =
      RestoreBackup{.target = "Effects/x.jsfx", .backup = copy.string(), .installed_sha256 = std::nullopt};
  EXPECT_EQ(*r, expected);
  ASSERT_EQ(f.journalled.size(), 1u);
  EXPECT_EQ(f.journalled[0].target_then, kOld);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(lvkw_test::read_file(copy), kOld);
  EXPECT_EQ(mode_of(copy), 0604u);

  ApplyFixture g;
  const fs::path kept = g.tmp.write("res/Effects/x.jsfx", kOld);
  g.refuse = Error::other("no journal");
  ASSERT_FALSE(g.run(RemoveFile{.target = "Effects/x.jsfx"}));
  EXPECT_EQ(lvkw_test::read_file(kept), kOld);

  ApplyFixture h;
  fs::create_directories(h.tmp / "elsewhere");
  const fs::path outside = h.tmp.write("elsewhere/x.jsfx", kOld);
  fs::create_directories(h.res);
  fs::create_symlink(h.tmp / "elsewhere", h.res / "Effects");
  auto linked = h.run(RemoveFile{.target = "Effects/x.jsfx"});
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().message(), "target path crosses a link/junction: Effects/x.jsfx");
  EXPECT_EQ(lvkw_test::read_file(outside), kOld);
}

}  // namespace
}  // namespace lvkw_core::exec
