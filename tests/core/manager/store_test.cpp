/*
 * Checks the list of REAPER installations a Store keeps in installs.json: first-start detection,
 * adding, renaming, removing and the comparison of two entries. Listing runs the detection while
 * the file's "detected" flag is false or the file is missing or unreadable, then records the
 * result, so later listings do not detect again. load_installs_file reads the stored state without
 * detecting, which is why the tests use it to look behind installs(). Fake REAPER folders under
 * the temporary directory stand in for real ones, and one test forks two processes to check that
 * simultaneous writers lose nothing.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/detect/detect.hpp"
#include "core/manager/store.hpp"
#include "tests/support/fake_reaper.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_core::manager {
namespace {

namespace fs = std::filesystem;
using lvkw_test::read_file;
using model::InstallKind;
using model::Platform;

// Stored order is kept, so comparisons also check where new entries land.
std::vector<std::string> ids(const std::vector<Install>& list) {
  std::vector<std::string> out;
  for (const auto& i : list) out.push_back(i.id);
  return out;
}

// A portable installation has its program and resources in one folder. The folder need not exist
// when the entry goes through add_planned_install, which stores it without looking for REAPER.
Install portable(std::string id, const fs::path& dir) {
  return Install{.id = std::move(id),
                 .label = "P",
                 .kind = InstallKind::Portable,
                 .platform = Platform::LinuxX86_64,
                 .program_dir = dir,
                 .resource_dir = dir};
}

std::string entry_json(const std::string& id, const std::string& dir) {
  // Doubled braces are literal ones to fmt. The id and folder go in unescaped, so neither may
  // contain a quote or backslash.
  return fmt::format(R"({{"id": "{}", "label": "L", "kind": "portable", "platform": "linux-x86-64",
                         "program_dir": "{}", "resource_dir": "{}"}})",
                     id, dir, dir);
}

// The store's data folder and the home folder used for detection are siblings in one temporary
// directory, so a test can wipe its records and keep the fake REAPER. Detection finds nothing
// until a test calls make_standard.
class InstallsTest : public testing::Test {
 protected:
  fs::path file() const { return tmp_ / "data" / "installs.json"; }
  // REAPER where the detection looks first: the home folder's opt/REAPER.
  lvkw_test::FakeReaper make_standard() const { return lvkw_test::make_fake_reaper(tmp_ / "home" / "opt" / "REAPER"); }

  lvkw_test::TempDir tmp_;
  Store store_{tmp_ / "data"};
};

TEST_F(InstallsTest, FirstStartDetectsOnceAndWritesTheObjectForm) {
  const auto reaper = make_standard();
  const auto list = store_.installs();
  ASSERT_EQ(ids(list), std::vector<std::string>{"standard"});
  EXPECT_EQ(read_file(file()), fmt::format(R"({{
  "detected": true,
  "installs": [
    {{
      "id": "standard",
      "label": "REAPER",
      "kind": "standard",
      "platform": "linux-x86-64",
      "program_dir": "{}",
      "resource_dir": "{}"
    }}
  ]
}})",
                                           reaper.program_dir.string(), reaper.resource_dir.string()));
  // Forgotten installations stay forgotten: the detection does not run again.
  ASSERT_TRUE(store_.remove_install("standard"));
  // The fake REAPER is still on disk, so an empty list shows that the stored flag, not the absence
  // of REAPER, stops the detection.
  EXPECT_TRUE(store_.installs().empty());
  EXPECT_EQ(read_file(file()), "{\n  \"detected\": true,\n  \"installs\": []\n}");
}

TEST_F(InstallsTest, NothingFoundIsRecordedToo) {
  EXPECT_TRUE(store_.installs().empty());
  // REAPER appears only after the first listing, which already recorded the detection as done, so
  // it is not picked up.
  make_standard();
  EXPECT_TRUE(store_.installs().empty());
}

TEST_F(InstallsTest, BareListIsReadAndRewrittenAsObjectAfterDetection) {
  make_standard();
  tmp_.write("data/installs.json", "[" + entry_json("p-1", "/x/a") + ", " + entry_json("p-2", "/x/b") + "]");
  const auto loaded = store_.load_installs_file();
  ASSERT_TRUE(loaded);
  // A bare list has no "detected" key and reads as false, so the next listing still runs the
  // detection: 2 stored entries plus the detected one make 3.
  EXPECT_FALSE(loaded->detected);
  EXPECT_EQ(store_.installs().size(), 3u);
  const auto file_now = store_.load_installs_file();
  ASSERT_TRUE(file_now);
  EXPECT_TRUE(file_now->detected);
  EXPECT_EQ(ids(file_now->installs), (std::vector<std::string>{"p-1", "p-2", "standard"}));
  EXPECT_TRUE(read_file(file()).starts_with("{\n  \"detected\": true,"));
}

TEST_F(InstallsTest, UnreadableFileCountsAsFirstStartAndIsKeptAside) {
  make_standard();
  const std::string good = entry_json("p-1", "/x/a");
  // In order: a repeated key, text after the end, a platform in the wrong case, one with an
  // underscore, a missing resource_dir, a null label, "installs" that is not a list, a list
  // element that is not an object, and 200000 nested brackets. One bad entry spoils the file;
  // "p-1" is not rescued from the row where it is valid.
  const std::vector<std::string> cases = {
      R"({"detected": true, "detected": true, "installs": []})",
      R"({"detected": true, "installs": []} [])",
      R"({"detected": true, "installs": [{"id": "p-1", "label": "L", "kind": "portable", "platform": "Linux-x86-64", "resource_dir": "/r"}]})",
      R"({"detected": true, "installs": [{"id": "p-1", "label": "L", "kind": "portable", "platform": "linux_x86-64", "resource_dir": "/r"}]})",
      R"({"detected": true, "installs": [{"id": "p-1", "label": "L", "kind": "portable", "platform": "linux-x86-64"}]})",
      R"({"detected": true, "installs": [{"id": "p-1", "label": null, "kind": "portable", "platform": "linux-x86-64", "resource_dir": "/r"}]})",
      R"({"detected": true, "installs": {}})",
      "[" + good + ", 1]",
      // Damaged far deeper than any call stack: refused like any other damage.
      R"({"detected": true, "installs": )" + std::string(200000, '[') + std::string(200000, ']') + "}",
  };
  for (const auto& text : cases) {
    // The copies of the previous case go too, so exactly one must be counted below.
    fs::remove_all(tmp_ / "data");
    tmp_.write("data/installs.json", text);
    EXPECT_FALSE(store_.load_installs_file()) << text;
    testing::internal::CaptureStderr();
    // Several of these files say "detected": true, but a file that cannot be read has no say: the
    // detection runs and "standard" is all that is listed.
    EXPECT_EQ(ids(store_.installs()), std::vector<std::string>{"standard"}) << text;
    EXPECT_TRUE(testing::internal::GetCapturedStderr().starts_with("lvkw: ")) << text;
    int kept = 0;
    for (const auto& e : fs::directory_iterator(tmp_ / "data")) {
      if (e.path().filename().string().starts_with("installs.json.unreadable-")) {
        EXPECT_EQ(read_file(e.path()), text);
        ++kept;
      }
    }
    EXPECT_EQ(kept, 1) << text;
  }
}

TEST_F(InstallsTest, ReadsOptionalProgramFolderAndIgnoresExtraKeys) {
  // The kind may be a plain string or an object with the kind as its key and null as its value. A
  // missing program_dir and a null one both read as no folder.
  tmp_.write("data/installs.json", R"({"detected": true, "extra": 1, "installs": [
    {"id": "a", "label": "A", "kind": "standard", "platform": "win64", "resource_dir": "/r", "x": 1},
    {"id": "b", "label": "B", "kind": {"portable": null}, "platform": "darwin-arm64", "program_dir": null, "resource_dir": "/s"},
    {"id": "c", "label": "C", "kind": "portable", "platform": "linux-armv7l", "program_dir": "/p", "resource_dir": "/p"}
  ]})");
  const auto list = store_.installs();
  ASSERT_EQ(ids(list), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(list[0].program_dir);
  EXPECT_EQ(list[1].kind, InstallKind::Portable);
  EXPECT_FALSE(list[1].program_dir);
  EXPECT_EQ(list[2].program_dir, fs::path("/p"));
  // Renaming to the same label still rewrites the file. The unknown keys are lost in this, and the
  // missing program_dir of "a" is written out as null.
  ASSERT_TRUE(store_.rename_install("a", "A"));
  const std::string written = read_file(file());
  EXPECT_EQ(written.find("extra"), std::string::npos);
  EXPECT_EQ(written.find("\"x\""), std::string::npos);
  EXPECT_NE(written.find("\"program_dir\": null,"), std::string::npos);
}

TEST_F(InstallsTest, DetectedInstallationAlreadyListedThroughALinkIsNotAddedTwice) {
  const auto reaper = make_standard();
  fs::create_symlink(reaper.program_dir, tmp_ / "link");
  tmp_.write("data/installs.json", "[" + entry_json("p-mine", (tmp_ / "link").string()) + "]");
  // The ids differ, so it is the folder behind the link that gives the match. The user's entry
  // stays and the detected one is dropped.
  EXPECT_EQ(ids(store_.installs()), std::vector<std::string>{"p-mine"});
}

TEST_F(InstallsTest, AddInstallLabelsAndDuplicates) {
  struct Case {
    std::optional<std::string> label;
    std::string expected;
  };
  // Labels are trimmed, including the wide blank U+3000. With no label, or nothing left after
  // trimming, the folder's own name is used, which is why the fake REAPER sits in a folder called
  // Portable.
  const std::vector<Case> cases = {
      {std::nullopt, "Portable"},
      {"  My Word \u3000", "My Word"},
      {"   ", "Portable"},
      {"", "Portable"},
  };
  const auto reaper = lvkw_test::make_fake_reaper(tmp_ / "Portable", {.portable = true});
  for (const auto& c : cases) {
    // Without this the second case would find the folder already listed and get the first case's
    // entry back.
    fs::remove_all(tmp_ / "data");
    const auto added = store_.add_install(reaper.program_dir, c.label);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->label, c.expected);
    EXPECT_EQ(added->kind, InstallKind::Portable);
    const auto stored = store_.load_installs_file()->installs;
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].id, added->id);
    EXPECT_EQ(stored[0].label, c.expected);
  }

  // Already listed (by id, or by a program folder that resolves to it): the
  // stored entry comes back and nothing is written.
  tmp_.write("data/installs.json",
             R"({"detected": true, "keep": 1, "installs": [)" + entry_json("p-other", (tmp_ / "Portable/.").string()) + "]}");
  // The unknown key "keep" would vanish in any rewrite, so equal bytes prove that nothing was
  // written.
  const std::string before = read_file(file());
  fs::create_symlink(reaper.program_dir, tmp_ / "again");
  const auto again = store_.add_install(tmp_ / "again", "New");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, "p-other");
  // The stored label wins over the "New" passed in.
  EXPECT_EQ(again->label, "L");
  EXPECT_EQ(read_file(file()), before);
}

// Two processes (two windows on a shared home, a window and the command
// driver) adding installations at the same moment: every answered add is in
// the file afterwards, and none fails for the other's write.
TEST_F(InstallsTest, TwoProcessesAddingAtOnceKeepEveryAnsweredEntry) {
  constexpr int kEach = 15;
  std::vector<std::vector<fs::path>> folders(2);
  for (int p = 0; p < 2; ++p) {
    for (int i = 0; i < kEach; ++i) {
      // All 30 folders are made before the fork, so both processes and the final comparison share
      // the same paths.
      folders[p].push_back(lvkw_test::make_fake_reaper(tmp_ / fmt::format("R{}-{}", p, i), {.portable = true}).program_dir);
    }
  }
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Both begin together: each waits for the parent's go.
      ::close(start[1]);
      char go = 0;
      // Closing the child's copy of the write end lets this read return 0 instead of waiting
      // forever if the parent goes away; the child then exits with 100, which cannot be mistaken
      // for a count of at most 15 failed adds. Leaving through _exit skips the destructors and the
      // rest of the test, which belong to the parent.
      if (::read(start[0], &go, 1) != 1) ::_exit(100);
      int failed = 0;
      for (const fs::path& dir : folders[p]) failed += store_.add_install(dir, std::nullopt) ? 0 : 1;
      ::_exit(failed);
    }
    children.push_back(pid);
  }
  ::close(start[0]);
  // One byte for each child, as each reads just one.
  ASSERT_EQ(::write(start[1], "gg", 2), 2);
  ::close(start[1]);
  for (const pid_t pid : children) {
    int status = 0;
    // Both children must have ended before the file is read, or late entries would be missing.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "adds that failed in one process";
  }
  const auto stored = store_.load_installs_file();
  ASSERT_TRUE(stored);
  std::vector<fs::path> listed;
  for (const auto& install : stored->installs) listed.push_back(*install.program_dir);
  // The order depends on how the two processes took turns, so both lists are sorted before
  // comparing.
  std::ranges::sort(listed);
  std::vector<fs::path> all = folders[0];
  all.insert(all.end(), folders[1].begin(), folders[1].end());
  std::ranges::sort(all);
  EXPECT_EQ(listed, all);
  // No writer's temporary is left behind.
  for (const auto& entry : fs::directory_iterator(tmp_ / "data")) {
    EXPECT_EQ(entry.path().filename().string().find("lvkw-tmp"), std::string::npos) << entry.path();
  }
}

TEST_F(InstallsTest, AddInstallStoresARelativeFolderAsAnAbsoluteOne) {
  const auto reaper = lvkw_test::make_fake_reaper(tmp_ / "real" / "Portable", {.portable = true});
  fs::create_directory_symlink(tmp_ / "real", tmp_ / "link");
  const fs::path before = fs::current_path();
  fs::current_path(tmp_.path());
  const auto added = store_.add_install("link/Portable", std::nullopt);
  // The working folder belongs to the whole process. It is put back before the first assertion,
  // since a failing ASSERT would return from the test and leave it changed for the others.
  fs::current_path(before);
  ASSERT_TRUE(added);
  // Absolute, with the link left as given.
  EXPECT_EQ(added->program_dir, tmp_ / "link" / "Portable");
  EXPECT_EQ(added->resource_dir, tmp_ / "link" / "Portable");
  EXPECT_EQ(added->label, "Portable");
  // The stored entry must be absolute as well as the returned one: a relative path would mean
  // something else when the next process starts elsewhere.
  EXPECT_EQ(store_.load_installs_file()->installs.at(0).program_dir, tmp_ / "link" / "Portable");
}

TEST_F(InstallsTest, AddInstallWithoutReaperFails) {
  fs::create_directories(tmp_ / "empty");
  const auto r = store_.add_install(tmp_ / "empty", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::Other);
  EXPECT_EQ(r.error().message(), "no REAPER installation found in " + (tmp_ / "empty").string());
  // The search for REAPER fails before anything is recorded, so not even an empty list is written.
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(InstallsTest, RenameAndRemove) {
  ASSERT_TRUE(store_.add_planned_install(portable("p-1", "/x/a")));
  ASSERT_TRUE(store_.add_planned_install(portable("p-2", "/x/b")));
  const std::string before = read_file(file());
  EXPECT_EQ(store_.rename_install("p-9", "x").error().message(), "not found: install p-9");
  EXPECT_EQ(store_.remove_install("p-9").error().message(), "not found: install p-9");
  EXPECT_EQ(read_file(file()), before);

  const auto renamed = store_.rename_install("p-2", "  spaced  ");
  ASSERT_TRUE(renamed);
  // Unlike add_install, a rename takes the label as given: blanks are kept, and an empty label
  // does not fall back to the folder name.
  EXPECT_EQ(renamed->label, "  spaced  ");
  ASSERT_TRUE(store_.rename_install("p-1", ""));
  EXPECT_EQ(store_.load_installs_file()->installs[0].label, "");
  EXPECT_EQ(store_.load_installs_file()->installs[1].label, "  spaced  ");
  ASSERT_TRUE(store_.remove_install("p-1"));
  EXPECT_EQ(ids(store_.load_installs_file()->installs), std::vector<std::string>{"p-2"});
}

TEST_F(InstallsTest, PlannedInstallReplacesByIdAndKeepsDetectionPending) {
  ASSERT_TRUE(store_.add_planned_install(portable("p-1", "/x/a")));
  ASSERT_TRUE(store_.add_planned_install(portable("p-2", "/x/b")));
  // The repeated id replaces the entry in its first place, and the new folder takes over.
  ASSERT_TRUE(store_.add_planned_install(portable("p-1", "/x/moved")));
  const auto f = store_.load_installs_file();
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->detected);
  EXPECT_EQ(ids(f->installs), (std::vector<std::string>{"p-1", "p-2"}));
  EXPECT_EQ(f->installs[0].program_dir, fs::path("/x/moved"));
  // Adding planned entries leaves the flag false, so a REAPER that appears later is still detected
  // by the next listing and goes at the end.
  make_standard();
  EXPECT_EQ(ids(store_.installs()), (std::vector<std::string>{"p-1", "p-2", "standard"}));
}

TEST_F(InstallsTest, PathThatIsNotUtf8IsNotWritten) {
  // Linux paths may hold any bytes but '/' and NUL, while JSON text is Unicode. 0xff cannot occur
  // in UTF-8, and 0xc3 starts a two-byte character that is cut off here. The second entry has a
  // bad program_dir alone, so both path fields need the check.
  const std::vector<Install> cases = {portable("p-1", "/x/\xff"), [] {
                                        auto i = portable("p-2", "/ok");
                                        i.program_dir = fs::path("/bad/\xc3");
                                        return i;
                                      }()};
  for (const auto& install : cases) {
    const auto r = store_.add_planned_install(install);
    ASSERT_FALSE(r) << install.id;
    EXPECT_EQ(r.error().kind(), Error::Kind::Other);
    EXPECT_EQ(r.error().message(), "path contains invalid UTF-8 characters");
    EXPECT_FALSE(fs::exists(file()));
  }
}

TEST_F(InstallsTest, FailedWriteOfDetectionIsReportedAndTheListStillReturned) {
  make_standard();
  // A folder in the file's place can be neither read nor replaced, so the detection runs and
  // saving its result fails. installs() cannot return an error, so the failure goes to stderr.
  fs::create_directories(file() / "child");
  testing::internal::CaptureStderr();
  EXPECT_EQ(ids(store_.installs()), std::vector<std::string>{"standard"});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("lvkw: ")) << err;
  EXPECT_NE(err.find(file().string()), std::string::npos) << err;
}

TEST(SameInstallTest, ComparesIdsThenResolvedProgramFolders) {
  lvkw_test::TempDir tmp;
  fs::create_directories(tmp / "real" / "sub");
  fs::create_symlink(tmp / "real", tmp / "link");
  auto with_dir = [](std::string id, std::optional<fs::path> dir) {
    Install i;
    i.id = std::move(id);
    i.program_dir = std::move(dir);
    return i;
  };
  // Joined as text below, so the doubled and trailing slashes reach same_install as written.
  const std::string t = tmp.path().string();
  struct Case {
    Install a, b;
    bool same;
  };
  // Equal ids settle it whatever the folders are. Otherwise both entries need a folder: two
  // missing ones do not match. Links are resolved, and a path that does not exist is still tidied,
  // so "/gone//./a/" equals "/gone/a". Case counts, and a subfolder is not its parent.
  const std::vector<Case> cases = {
      {with_dir("x", std::nullopt), with_dir("x", fs::path("/else")), true},
      {with_dir("x", std::nullopt), with_dir("y", std::nullopt), false},
      {with_dir("x", tmp / "real"), with_dir("y", std::nullopt), false},
      {with_dir("x", tmp / "real"), with_dir("y", tmp / "link"), true},
      {with_dir("x", tmp / "real"), with_dir("y", fs::path(t + "//real/")), true},
      {with_dir("x", fs::path("/gone/a")), with_dir("y", fs::path("/gone//./a/")), true},
      {with_dir("x", fs::path("/gone/a")), with_dir("y", fs::path("/gone/A")), false},
      {with_dir("x", tmp / "real"), with_dir("y", tmp / "real" / "sub"), false},
  };
  for (const auto& c : cases) {
    // The "-" stands for a missing folder in the failure message and plays no part in the
    // comparison.
    EXPECT_EQ(same_install(c.a, c.b), c.same) << c.a.program_dir.value_or("-") << " " << c.b.program_dir.value_or("-");
  }
}

TEST(StoreDefaultTest, OpensThePerUserDataFolder) {
  lvkw_test::TempDir tmp;
  // The expected path lies in the temporary directory's home folder, so tmp has to exist before
  // the default store is opened.
  EXPECT_EQ(Store::open_default()->dir(), tmp / "home" / ".local" / "share" / "lv-kestrelwarden");
}

}  // namespace
}  // namespace lvkw_core::manager
