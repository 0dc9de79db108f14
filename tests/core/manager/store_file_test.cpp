/*
 * Checks what happens to the files underneath a Store when opening, parsing, writing or renaming
 * goes wrong. The rule throughout is that a failed change leaves the old file under its name with
 * its content intact. A file that was read but cannot be parsed is moved to a stamped copy by the
 * next successful write, whereas one that could not be opened makes the change fail. Many tests
 * force a failure by putting a folder, link or FIFO where a file is expected, then inspect the
 * directory listing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "core/manager/store.hpp"
#include "core/manager/store_file.hpp"
#include "core/util/atomic_file.hpp"
#include "tests/support/no_descriptors.hpp"
#include "tests/support/running_reaper.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_core::manager {
namespace {

namespace fs = std::filesystem;
using lvkw_test::read_file;

// lstat describes a link itself instead of its target. The mask drops the file type and keeps the
// permission and special bits.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// The names in `dir` but the writers' lock files ("<name>.lock"), which stay
// beside the records and hold nothing.
std::vector<std::string> names_in(const fs::path& dir) {
  // The qualified name matters: it picks the helper from the support code, not this function.
  auto names = lvkw_test::names_in(dir);
  std::erase_if(names, [](const std::string& name) { return name.ends_with(".lock"); });
  return names;
}

// UTC stamp in the form used for set-aside copies; time 0 gives 19700101T000000Z. It has to match
// the store's own format, or the test that occupies those names would occupy the wrong ones.
std::string stamp_at(std::time_t t) {
  std::tm tm {};
  ::gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

template <class T>
Result<void> no_value(const Result<T>& r) {
  // Drops the value and passes the error on, so calls with different result types fit the one
  // function type used in the table below.
  if (!r) return std::unexpected(r.error());
  return {};
}

// Running out of descriptors says nothing about the content, so the file must be neither treated
// as damaged and moved aside nor replaced by a record built from an empty start.
TEST(StoreFileTest, AFileThatCannotBeOpenedFailsTheChangeAndStaysAsItIs) {
  const std::string listed =
      R"({"detected": false, "installs": [{"id": "p-1", "label": "L", "kind": "portable", "platform": "linux-x86-64", "program_dir": "/x", "resource_dir": "/x"}]})";
  struct Row {
    std::string file;
    std::string content;
    std::function<Result<void>(const Store&)> call;
    bool never_fails = false;  // else it must fail with EMFILE naming the file
  };
  const std::vector<Row> rows = {
      {"notes.json", R"({"pkg:a": {"note": "one", "rating": 1}, "pkg:b": {"note": "two", "rating": 2}})",
       [](const Store& s) { return no_value(s.set_note("pkg:c", "three", 3)); }},
      {"settings.json", R"({"offline": true})", [](const Store& s) { return s.set_settings(Settings::default_()); }},
      {"pins.json", R"({"i": ["c"]})", [](const Store& s) { return s.set_pinned("i", "d", true); }},
      {"profiles.json", R"([{"id": "p", "name": "P", "builtin": false, "components": [], "theme": false}])",
       [](const Store& s) {
         return s.save_profile({.id = "q", .name = "Q", .builtin = false, .components = {}, .theme = false});
       }},
      {"repos.json", R"({"user": [{"name": "Mine", "url": "https://m.example/index.xml"}]})",
       [](const Store& s) { return s.set_repo_settings({}); }},
      {"repos.json", R"({"user": [{"name": "Mine", "url": "https://m.example/index.xml"}]})",
       [](const Store& s) {
         return no_value(s.update_repo_settings([](repos::RepoSettings& r) {
           r.approved_hosts.push_back("h.example");
           return Result<void>{};
         }));
       }},
      {"installs.json", listed, [](const Store& s) { return no_value(s.rename_install("p-1", "New")); }},
      {"installs.json", listed,
       [](const Store& s) {
         Install other{.id = "p-2", .label = "M", .program_dir = "/y", .resource_dir = "/y"};
         return s.add_planned_install(other);
       }},
      // The listing never fails; it lists nothing it could not read and
      // records nothing either.
      {"installs.json", listed,
       [](const Store& s) -> Result<void> {
         // This row can report only through Result<void>, so a list that is not empty is turned
         // into an error here.
         if (!s.installs().empty()) return std::unexpected(Error::other("listed without reading"));
         return {};
       },
       true},
  };
  for (const auto& row : rows) {
    lvkw_test::TempDir tmp;
    const Store store(tmp / "data");
    const auto file = tmp.write("data/" + row.file, row.content);
    const std::string name = file.string();
    testing::internal::CaptureStderr();
    Result<void> r;
    // The call and its check are passed separately, with r carrying the outcome from one to the
    // other. The file name is made beforehand, since the error text must equal the full path.
    EXPECT_TRUE(lvkw_test::holds_without_descriptors([&] { r = row.call(store); }, [&] {
      if (row.never_fails) return r.has_value();
      return !r && r.error().kind() == Error::Kind::Io && r.error().os_error() == std::errc::too_many_files_open &&
             r.error().text() == name;
    })) << row.file;
    testing::internal::GetCapturedStderr();
    // A single name means that neither a set-aside copy nor a temporary was left; lock files are
    // filtered out by names_in.
    EXPECT_EQ(names_in(tmp / "data"), std::vector<std::string>{row.file}) << row.file;
    EXPECT_EQ(read_file(file), row.content) << row.file;
  }
}

TEST(StoreFileTest, UnreadableFileStaysInPlaceWhenTheNewContentCannotBeWritten) {
  lvkw_test::TempDir tmp;
  const Store store(tmp / "data");
  const auto file = tmp.write("data/settings.json", "{\"offline\": tru");
  // A folder where the write's own temporary goes.
  const fs::path temp = lvkw_core::util::writer_temp(tmp / "data" / "settings.lvkw-tmp", lvkw_core::util::TEMP_SEQ.load());
  // The path is predicted from the current value of the sequence counter, so no other write may
  // run between reading it and set_settings. The child keeps the folder from being removed as an
  // empty one.
  fs::create_directories(temp / "child");
  const auto r = store.set_settings(Settings::default_());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::Io);
  // The damaged file must keep its own name, as there is no new content to take its place.
  EXPECT_EQ(names_in(tmp / "data"), (std::vector<std::string>{"settings.json", temp.filename().string()}));
  EXPECT_EQ(read_file(file), "{\"offline\": tru");
}

TEST(StoreFileTest, TemporaryNameReplacesTheExtension) {
  // Only the last extension is replaced, so "a.b.json" keeps "a.b"; a name without one gets the
  // suffix added.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/d/settings.json", "/d/settings.lvkw-tmp"},
      {"/d/installs.json", "/d/installs.lvkw-tmp"},
      {"/d/a.b.json", "/d/a.b.lvkw-tmp"},
      {"/d/plain", "/d/plain.lvkw-tmp"},
  };
  for (const auto& [target, temp] : cases) EXPECT_EQ(store_file::temp_path(target), fs::path(temp)) << target;
}

TEST(StoreFileTest, WriteCreatesPrivateFolderAndFileAndReplacesLeftoverTemporary) {
  lvkw_test::TempDir tmp;
  const auto dir = tmp / "a" / "b";
  ASSERT_TRUE(write_atomic(dir / "x.json", "one"));
  EXPECT_EQ(read_file(dir / "x.json"), "one");
  // Both missing levels are created, and each is open to the owner alone, not just the innermost.
  EXPECT_EQ(mode_of(tmp / "a"), 0700u);
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir / "x.json"), 0600u);

  // What a writer killed part-way left goes; a live writer's stays.
  const std::string alive = "x.lvkw-tmp-" + std::to_string(::getpid()) + "-999999";
  // The temporary's name ends in process id and sequence number, and the id tells whether its
  // writer still runs. The live one uses this process's id with 999999, far from the numbers the
  // write below would take.
  tmp.write("a/b/x.lvkw-tmp-" + std::to_string(lvkw_test::dead_pid()) + "-1", "leftover of a crash");
  tmp.write("a/b/" + alive, "being written");
  ASSERT_TRUE(write_atomic(dir / "x.json", "two"));
  EXPECT_EQ(read_file(dir / "x.json"), "two");
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"x.json", alive}));
}

TEST(StoreFileTest, FolderCreationFailureNamesTheFolder) {
  lvkw_test::TempDir tmp;
  tmp.write("data", "a file where the folder should be");
  const Store store(tmp / "data");
  const auto r = store.set_settings(Settings::default_());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::Io);
  // The error names the folder that could not be made, not settings.json inside it.
  EXPECT_EQ(r.error().text(), (tmp / "data").string());
}

TEST(StoreFileTest, FailedRenameKeepsTargetAndALaterWriteSucceeds) {
  lvkw_test::TempDir tmp;
  const Store store(tmp / "data");
  // A file cannot be renamed over a folder, so the write gets as far as its last step and fails
  // there.
  fs::create_directories(tmp / "data" / "settings.json" / "child");
  Settings s;
  s.offline = true;
  const auto r = store.set_settings(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::Io);
  EXPECT_EQ(r.error().text(), (tmp / "data" / "settings.json").string());
  EXPECT_TRUE(fs::is_directory(tmp / "data" / "settings.json" / "child"));
  EXPECT_EQ(names_in(tmp / "data"), std::vector<std::string>{"settings.json"});  // no temporary left

  fs::remove_all(tmp / "data" / "settings.json");
  // The same store succeeds once the obstacle is gone, so the failure left nothing behind that
  // blocks later writes.
  ASSERT_TRUE(store.set_settings(s));
  EXPECT_TRUE(store.settings().offline);
}

TEST(StoreFileTest, UnreadableFileIsSetAsideByTheNextWriteOnly) {
  lvkw_test::TempDir tmp;
  const Store store(tmp / "data");
  const auto target = tmp.write("data/settings.json", "{\"offline\": tru");
  // Reading damaged content gives the defaults and leaves the file for the next write to deal
  // with.
  EXPECT_EQ(store.settings(), Settings::default_());
  EXPECT_EQ(names_in(tmp / "data"), std::vector<std::string>{"settings.json"});  // reads move nothing

  testing::internal::CaptureStderr();
  ASSERT_TRUE(store.set_settings(Settings::default_()));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("lvkw: ")) << err;

  const auto names = names_in(tmp / "data");
  // The new settings.json and one copy of the damaged text. The second write below must leave this
  // count at 2.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "settings.json");
  EXPECT_TRUE(names[1].starts_with("settings.json.unreadable-")) << names[1];
  EXPECT_EQ(read_file(tmp / "data" / names[1]), "{\"offline\": tru");

  // A readable file is replaced without a copy.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(store.set_settings(Settings::default_()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(names_in(tmp / "data").size(), 2u);
}

TEST(StoreFileTest, SetAsideNeverOverwritesAnEarlierCopy) {
  lvkw_test::TempDir tmp;
  const auto target = tmp / "data" / "notes.json";
  const std::time_t now = std::time(nullptr);
  // Occupy the plain name for this second and the next few, so the write
  // has to take the "-1" name whatever second it runs in.
  for (std::time_t t = now; t < now + 5; ++t) {
    // Five seconds are covered, the current one and the next four; the write must fall within them
    // to meet a taken name.
    tmp.write("data/notes.json.unreadable-" + stamp_at(t), "older copy");
  }
  const Store store(tmp / "data");
  tmp.write("data/notes.json", "[1,");
  testing::internal::CaptureStderr();
  ASSERT_TRUE(store.set_note("pkg:a", "x", 1));
  testing::internal::GetCapturedStderr();
  int copies = 0;
  for (const auto& name : names_in(tmp / "data")) {
    // A stamp ends in Z, so the older copies cannot match "-1" and the suffix marks the new copy
    // alone.
    if (name.ends_with("-1")) {
      EXPECT_EQ(read_file(tmp / "data" / name), "[1,");
      ++copies;
    } else if (name.starts_with("notes.json.unreadable-")) {
      EXPECT_EQ(read_file(tmp / "data" / name), "older copy");
    }
  }
  EXPECT_EQ(copies, 1);

  // Three unreadable files in a row keep three copies.
  for (int i = 0; i < 3; ++i) {
    // Each turn has to damage the file again, because set_pinned leaves a readable one. Turns that
    // fall in the same second would share a stamp, so the copies need distinct suffixes to reach
    // three.
    tmp.write("data/pins.json", "garbage " + std::to_string(i));
    testing::internal::CaptureStderr();
    ASSERT_TRUE(store.set_pinned("i", "c", true));
    testing::internal::GetCapturedStderr();
  }
  int pins_copies = 0;
  for (const auto& name : names_in(tmp / "data")) pins_copies += name.starts_with("pins.json.unreadable-");
  EXPECT_EQ(pins_copies, 3);
}

TEST(StoreFileTest, OnlyARegularFileIsReplaced) {
  lvkw_test::TempDir tmp;
  const Store store(tmp / "data");
  fs::create_directories(tmp / "data");
  const auto elsewhere = tmp.write("elsewhere.json", "not json");
  // A rename would replace the link itself and cut it off from its target, so the change has to be
  // refused with both left as they are.
  fs::create_symlink(elsewhere, tmp / "data" / "settings.json");
  ASSERT_EQ(::mkfifo((tmp / "data" / "pins.json").c_str(), 0600), 0);

  // A plain open of a FIFO for reading waits for a writer, and there is none here: a blocking open
  // would hang the test.
  EXPECT_EQ(store.pins("i"), std::vector<std::string>{});  // reading a FIFO does not block

  const auto r1 = store.set_settings(Settings::default_());
  ASSERT_FALSE(r1);
  EXPECT_EQ(r1.error().kind(), Error::Kind::Io);
  EXPECT_EQ(read_file(elsewhere), "not json");
  EXPECT_TRUE(fs::is_symlink(tmp / "data" / "settings.json"));

  const auto r2 = store.set_pinned("i", "c", true);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().kind(), Error::Kind::Io);
  EXPECT_TRUE(fs::is_fifo(tmp / "data" / "pins.json"));
}

}  // namespace
}  // namespace lvkw_core::manager
