#include "core/exec/work_dirs.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>

#include <functional>

#include "core/exec/exec.hpp"
#include "core/exec/journals.hpp"
#include "core/exec/run.hpp"
#include "core/exec/undo.hpp"
#include "core/net/net.hpp"
#include "tests/support/components.hpp"
#include "tests/support/fake_fetcher.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_core::exec {
namespace {

namespace fs = std::filesystem;
using util::UniqueFd;

const std::string kBusy = "another change is being applied to this installation";
const std::string kLoop = "Too many levels of symbolic links";

// The run lock of `res` taken as another process takes it: through an open
// of the lock file of its own. Released when destroyed.
UniqueFd hold_lock(const fs::path& res) {
  const fs::path file = res / "LV-Kestrelwarden" / kLockFileName;
  fs::create_directories(file.parent_path());
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644));
  EXPECT_TRUE(fd);
  EXPECT_EQ(::flock(fd.get(), LOCK_EX | LOCK_NB), 0);
  return fd;
}

bool lock_free(const fs::path& res) {
  const fs::path file = res / "LV-Kestrelwarden" / kLockFileName;
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  return fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
}

// An installation with one run that placed Scripts/a.lua.
struct Studio {
  lvkw_test::TempDir tmp;
  fs::path res = tmp / "res";
  model::Install install = lvkw_test::install_at(res);
  lvkw_test::FakeFetcher fetcher;
  std::vector<std::string> ids;

  Studio() {
    fs::create_directories(res);
    EXPECT_TRUE(place("a.lua"));
  }

  Result<plan::Journal> run(std::vector<plan::Step> steps) {
    plan::Plan p("standard", "Test plan");
    p.steps = std::move(steps);
    return execute(
        p, install, fetcher, [](const Progress&) {}, [this](std::string_view id) { ids.emplace_back(id); }, 10,
        nullptr);
  }

  Result<plan::Journal> place(const std::string& name) {
    const std::string body = "-- " + name + "\n";
    fetcher.serve("https://files.example/" + name, body);
    const std::string sha = net::sha256_hex(body);
    return run({plan::Download{.url = "https://files.example/" + name,
                               .sha256 = sha,
                               .stage = name,
                               .size_hint = std::nullopt},
                plan::PlaceFile{.stage = name, .target = "Scripts/" + name, .sha256 = sha}});
  }

  Result<UndoReport> undo_at(std::size_t index) {
    auto journals = list_journals(install);
    if (journals.size() <= index) return std::unexpected(Error::other("no such journal"));
    return undo(journals[index], install);
  }
};

// While another holds the lock, a run and an undo fail at once and change
// nothing; once it is released, both go ahead.
TEST(RunLockTest, ASecondChangeFailsAtOnceWhileTheLockIsHeld) {
  Studio s;
  {
    const UniqueFd held = hold_lock(s.res);
    const auto ran = s.place("b.lua");
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().kind(), Error::Kind::Other);
    EXPECT_EQ(ran.error().message(), kBusy);
    EXPECT_EQ(s.ids.size(), 1u);  // not named: no journal, no stage folder
    EXPECT_FALSE(fs::exists(s.res / "Scripts/b.lua"));

    const auto undone = s.undo_at(0);
    ASSERT_FALSE(undone);
    EXPECT_EQ(undone.error().message(), kBusy);
    EXPECT_TRUE(fs::exists(s.res / "Scripts/a.lua"));
    const auto journals = list_journals(s.install);
    ASSERT_EQ(journals.size(), 1u);
    EXPECT_FALSE(journals[0].undone);
    EXPECT_TRUE(lvkw_test::names_in(s.res / "LV-Kestrelwarden/stage").empty());
  }
  ASSERT_TRUE(s.place("b.lua"));
  ASSERT_TRUE(s.undo_at(0));
  EXPECT_FALSE(fs::exists(s.res / "Scripts/b.lua"));
}

// Whatever way a run or an undo ends, the lock is free again afterwards.
TEST(RunLockTest, TheLockIsReleasedWhenAChangeEnds) {
  struct Case {
    const char* name;
    std::function<bool(Studio&)> act;  // whether it succeeded
    bool succeeds;
  };
  const std::vector<Case> cases = {
      {"run completes", [](Studio& s) { return s.place("b.lua").has_value(); }, true},
      {"run fails at a step",
       [](Studio& s) {
         const plan::Download missing{
             .url = "https://files.example/missing", .sha256 = std::nullopt, .stage = "m", .size_hint = {}};
         return s.run({missing}).has_value();
       },
       false},
      {"undo completes", [](Studio& s) { return s.undo_at(0).has_value(); }, true},
      {"undo refused under the lock",
       [](Studio& s) {
         EXPECT_TRUE(s.place("b.lua"));
         return s.undo_at(1).has_value();  // not the newest change
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Studio s;
    EXPECT_EQ(c.act(s), c.succeeds);
    EXPECT_TRUE(lock_free(s.res));
  }
}

// The application folder, a root or the lock file in the place of a link,
// or anything but a folder where a root belongs, stops the opening with the
// path named, before anything is made through it.
TEST(WorkDirsTest, OpensNothingThroughALink) {
  struct Case {
    const char* name;
    std::string entry;   // below res
    bool link;           // a link to outside/, else a plain file
    std::string detail;  // the system's error text
  };
  const std::vector<Case> cases = {
      {"application folder", "LV-Kestrelwarden", true, kLoop},
      {"stage root", "LV-Kestrelwarden/stage", true, kLoop},
      {"backup root", "LV-Kestrelwarden/backup", true, kLoop},
      {"journal root", "LV-Kestrelwarden/journal", true, kLoop},
      {"lock file", "LV-Kestrelwarden/run.lock", true, kLoop},
      {"a file as journal root", "LV-Kestrelwarden/journal", false, "Not a directory"},
  };
  for (const auto& c : cases) {
    for (const MissingRoots missing : {MissingRoots::Create, MissingRoots::Leave}) {
      SCOPED_TRACE(c.name + std::string(missing == MissingRoots::Create ? ", create" : ", leave"));
      lvkw_test::TempDir tmp;
      const fs::path res = tmp / "res";
      fs::create_directories((res / c.entry).parent_path());
      fs::create_directories(tmp / "outside");
      if (c.link) {
        fs::create_symlink(tmp / "outside", res / c.entry);
      } else {
        tmp.write(fs::path("res") / c.entry, "in the way");
      }
      const auto opened = WorkDirs::open(res, missing);
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().message(), "io " + (res / c.entry).string() + ": " + c.detail);
      EXPECT_TRUE(fs::is_empty(tmp / "outside"));
    }
  }
}

// A run makes its missing roots; an undo leaves them missing.
TEST(WorkDirsTest, MissingRoots) {
  lvkw_test::TempDir tmp;
  const fs::path app = tmp / "res/LV-Kestrelwarden";
  fs::create_directories(tmp / "res");
  {
    auto leave = WorkDirs::open(tmp / "res", MissingRoots::Leave);
    ASSERT_TRUE(leave) << leave.error().message();
    EXPECT_EQ(lvkw_test::names_in(app), std::vector<std::string>{"run.lock"});
  }
  auto create = WorkDirs::open(tmp / "res", MissingRoots::Create);
  ASSERT_TRUE(create) << create.error().message();
  EXPECT_EQ(lvkw_test::names_in(app), (std::vector<std::string>{"backup", "journal", "run.lock", "stage"}));
}

// A resource folder that is gone (an unplugged drive, a deleted folder) is
// never made anew, by a run or an undo: they end before writing anything.
// Only the run that sets up a new installation makes it.
TEST(WorkDirsTest, OnlyANewInstallationsRunMakesTheResourceFolder) {
  lvkw_test::TempDir tmp;
  const fs::path res = tmp / "drive/REAPER";
  const std::string gone = "io " + res.string() + ": No such file or directory";
  for (const MissingRoots missing : {MissingRoots::Create, MissingRoots::Leave}) {
    const auto opened = WorkDirs::open(res, missing);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), gone);
  }

  const model::Install install = lvkw_test::install_at(res);
  lvkw_test::FakeFetcher fetcher;
  plan::Plan p(install.id, "Set one key");
  p.steps = {plan::IniSet{"reaper.ini", "REAPER", "k", "v"}};
  std::vector<std::string> ids;
  const auto run = [&](ResourceFolder resource) {
    return execute(
        p, install, fetcher, [](const Progress&) {}, [&](std::string_view id) { ids.emplace_back(id); }, 10,
        nullptr, resource);
  };
  const auto refused = run(ResourceFolder::MustExist);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), gone);
  EXPECT_TRUE(ids.empty());
  EXPECT_FALSE(fs::exists(tmp / "drive"));

  const auto made = run(ResourceFolder::Create);
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(ids.size(), 1u);
  EXPECT_TRUE(fs::is_regular_file(res / "reaper.ini"));
}

}  // namespace
}  // namespace lvkw_core::exec
