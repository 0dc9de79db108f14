/*
 * Runs `verify_file`, `apply` and `cleanup_old` on real files and real child processes inside
 * temporary folders. Small shell scripts play the installed program and the `xdg-open` command,
 * and write what they saw to files that the tests read back. The replace tests follow one path:
 * the download is copied to a stage beside the target, the stage is renamed over the target, and
 * the new program is started detached. The open tests follow the other: the opener is started and
 * watched for a limited time. Windows and Mac kinds take these same paths on the POSIX host, while
 * the silent installer is refused.
 */
#include "core/selfupdate/apply.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/util/hash.hpp"
#include "core/util/text_case.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_core::selfupdate {
namespace {

namespace fs = std::filesystem;
using lvkw_test::read_file;
using lvkw_test::EnvVar;
using lvkw_test::TempDir;

// The execute bit is needed because the scripts are started as programs. The resulting mode is
// 0700, which differs from the 0755 expected after an update, so a mode carried over from the old
// file would be noticed.
fs::path executable(const TempDir& tmp, const std::string& rel, const std::string& script) {
  const fs::path p = tmp.write(rel, script);
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

// Waits for content and not for mere existence: a shell creates the target of `>` before the
// command writes to it, so an existing file may still be empty. Returns false once the limit has
// passed.
bool wait_for_file(const fs::path& p, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (!read_file(p).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(VerifyFileTest, Digests) {
  TempDir tmp;
  const fs::path file = tmp.write("build", "abc");
  const std::string digest = util::hash::sha256_hex("abc");
  struct Row {
    std::string expected;
    bool ok;
  };
  // The comparison ignores letter case but nothing else: a trailing newline, a digest one
  // character short and an empty text are refused like a wrong digest.
  const std::vector<Row> rows = {
      {digest, true},
      {util::text_case::ascii_upper(digest), true},
      {digest + "\n", false},
      {digest.substr(1), false},
      {"", false},
      {util::hash::sha256_hex("abd"), false},
  };
  for (const Row& r : rows) {
    const auto v = verify_file(file, r.expected);
    EXPECT_EQ(v.has_value(), r.ok) << r.expected;
    if (!v) {
      EXPECT_EQ(v.error().kind(), Error::Kind::Checksum);
      EXPECT_EQ(v.error().text(), file.native());
      // The error carries the expected digest in lower case even when it was given in another
      // case, so both digests in a message read alike.
      EXPECT_EQ(v.error().expected(), util::text_case::ascii_lower(r.expected));
      EXPECT_EQ(v.error().got(), digest);
    }
  }
  // A file that cannot be read is an Io error that names the path, distinct from a checksum
  // mismatch.
  const auto missing = verify_file(tmp / "missing", digest);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), Error::Kind::Io);
  EXPECT_EQ(missing.error().text(), (tmp / "missing").native());

  // A FIFO in place of the build is refused at once, not read forever.
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  const auto fifo = verify_file(tmp / "fifo", digest);
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().kind(), Error::Kind::Io);
  EXPECT_EQ(fifo.error().text(), (tmp / "fifo").native());
}

TEST(ApplyTest, ReplaceFileSwapsAndRelaunches) {
  TempDir tmp;
  const fs::path marker = tmp / "marker";
  // Old and new scripts write different words to the same marker, so its content tells which of
  // them was started.
  const fs::path target = executable(tmp, "app/prog", "#!/bin/sh\necho old > '" + marker.native() + "'\n");
  const std::string fresh = "#!/bin/sh\nprintf 'new %s %s' \"$#\" \"$0\" > '" + marker.native() + "'\n";
  const fs::path download = tmp.write("update/lv-kestrelwarden-linux", fresh);
  // A leftover stage that is a link is removed, never written through.
  const fs::path outside = tmp.write("outside", "keep");
  // The stage sits in the target's own folder and is named after it, `prog` giving `.prog.new`.
  // That keeps the rename within one folder.
  fs::create_symlink(outside, tmp / "app/.prog.new");
  ::umask(077);

  // Under umask 077 a newly created file loses its group and other bits. The 0755 expected below
  // therefore holds only if the mode is set explicitly after creation.
  const auto r = apply(InstallKind::LinuxBinary, target, download);
  ::umask(022);
  ASSERT_TRUE(r) << r.error().message();
  // Never waits for the shell, which sleeps a second before it starts the new program.
  EXPECT_EQ(read_file(marker), "");

  EXPECT_EQ(read_file(target), fresh);
  EXPECT_EQ(fs::status(target).permissions(), static_cast<fs::perms>(0755));
  // The stage is a copy, so the download is still in place after the swap.
  EXPECT_EQ(read_file(download), fresh);
  EXPECT_EQ(read_file(outside), "keep");
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "app/.prog.new")));
  // The middle process was reaped and the relaunched program is not our child.
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  // The limit is generous against the one-second delay, so that a loaded machine does not fail the
  // test.
  ASSERT_TRUE(wait_for_file(marker, std::chrono::seconds(10)));
  // The new program gets no arguments (`$#` is 0), and `$0` is the full target path, so it was
  // started from its final place and not from the stage or the download.
  EXPECT_EQ(read_file(marker), "new 0 " + target.native());
}

TEST(ApplyTest, ReplaceFileFailures) {
  TempDir tmp;
  const fs::path download = tmp.write("update/lv-kestrelwarden-linux", "new");
  // Both paths have an empty parent: the empty path, and a bare name such as `prog`. Without a
  // folder there is no place for the stage, so `apply` stops there.
  for (const fs::path& target : {fs::path(), fs::path("prog")}) {
    const auto r = apply(InstallKind::LinuxAppImage, target, download);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "no folder for the running file");
  }

  // The downloaded file is gone: the copy fails and names the stage.
  auto r = apply(InstallKind::MacBinary, tmp / "app/prog", tmp / "gone");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::Io);
  EXPECT_EQ(r.error().text(), (tmp / "app/.prog.new").native());

  // The rename fails (a folder with content is in the way): the stage goes.
  tmp.write("app/prog/inside", "x");
  // A file cannot be renamed over a folder. The error now names the target and not the stage,
  // which tells this step apart from the failed copy above.
  r = apply(InstallKind::WinPortable, tmp / "app/prog", download);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::Io);
  EXPECT_EQ(r.error().text(), (tmp / "app/prog").native());
  EXPECT_FALSE(fs::exists(tmp / "app/.prog.new"));
  EXPECT_EQ(read_file(tmp / "app/prog/inside"), "x");
}

TEST(ApplyTest, OpenFileWatchesTheOpener) {
  TempDir tmp;
  const fs::path log = tmp / "log";
  // The fake opener logs its argument count, its first argument and APPIMAGE, then picks its
  // ending from the end of the path it was given. `${APPIMAGE-unset}` prints `unset` only if the
  // variable is absent; an empty value would print nothing. In the slow case the braces with
  // `2>/dev/null` also hide the shell's complaint if the temporary folder is gone by the time the
  // sleep ends.
  executable(tmp, "bin/xdg-open",
             "#!/bin/sh\n"
             "printf '%s|%s|%s' \"$#\" \"$1\" \"${APPIMAGE-unset}\" > '" + log.native() + "'\n"
             "case \"$1\" in\n"
             "  *ok) exit 0;;\n"
             "  *four) exit 4;;\n"
             "  *killed) kill -9 $$;;\n"
             "  *) sleep 2; { echo done > '" + (tmp / "ended").native() + "'; } 2>/dev/null;;\n"
             "esac\n");
  // The fake opener's folder comes first so that it is found before a real `xdg-open`; the system
  // folders stay for `sleep`.
  EnvVar path("PATH", (tmp / "bin").native() + ":/usr/bin:/bin");
  // Started from an AppImage: the opener must not inherit its settings.
  EnvVar appdir("APPDIR", (tmp / "mnt").native());
  EnvVar appimage("APPIMAGE", (tmp / "x.AppImage").native());

  // Long enough for an opener that ends at once, even on a loaded machine.
  const OpenerWatch patient{.rounds = 200, .interval = std::chrono::milliseconds(50)};
  // The blank in the name shows that the path arrives as one argument: the log must start with
  // `1|`.
  const fs::path ok = tmp / "d/build ok";
  auto r = apply(InstallKind::LinuxDeb, tmp / "ignored", ok, patient);
  EXPECT_TRUE(r) << r.error().message();
  EXPECT_EQ(read_file(log), "1|" + ok.native() + "|unset");

  const fs::path four = tmp / "d/four";
  // An empty target is fine here, since opening a download does not involve the running file.
  r = apply(InstallKind::WinMsi, {}, four, patient);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::Other);
  EXPECT_EQ(r.error().message(), "`xdg-open` could not open the update (exit status: 4). Open the downloaded file "
                                 "yourself: " + four.native());

  r = apply(InstallKind::MacApp, {}, tmp / "killed", patient);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "`xdg-open` could not open the update (signal: 9 (SIGKILL)). Open the downloaded "
                                 "file yourself: " + (tmp / "killed").native());

  // An opener that keeps running: success after the watch, the opener left alone.
  const OpenerWatch quick{.rounds = 5, .interval = std::chrono::milliseconds(20)};
  const auto t0 = std::chrono::steady_clock::now();
  r = apply(InstallKind::LinuxDeb, {}, tmp / "slow", quick);
  EXPECT_TRUE(r);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
  // The opener writes this file only after its sleep, so its absence shows that `apply` did not
  // wait for the end.
  EXPECT_FALSE(fs::exists(tmp / "ended"));
}

TEST(ApplyTest, OpenFileWithoutOpener) {
  TempDir tmp;
  fs::create_directories(tmp / "empty");
  // The search path holds one empty folder, so the start itself fails and the message gives the
  // system's reason in place of an exit status.
  EnvVar path("PATH", (tmp / "empty").native());
  const auto r = apply(InstallKind::LinuxDeb, {}, tmp / "f.deb");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "cannot start `xdg-open` (No such file or directory). Open the downloaded file "
                                 "yourself: " + (tmp / "f.deb").native());
}

TEST(ApplyTest, RunInstallerIsRefused) {
  TempDir tmp;
  const fs::path f = tmp.write("setup.exe", "x");
  const auto r = apply(InstallKind::WinInstaller, tmp / "prog.exe", f);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::Unsupported);
  EXPECT_EQ(r.error().message(), "unsupported: silent installer is Windows only");
}

// Three cases: a regular `prog.old` goes, a folder of that name stays, and a path whose folder
// does not exist is passed over quietly.
TEST(CleanupOldTest, RemovesOnlyARegularFile) {
  TempDir tmp;
  tmp.write("a/prog.old", "old");
  fs::create_directories(tmp / "b/prog.old");
  cleanup_old(tmp / "a/prog");
  cleanup_old(tmp / "b/prog");
  cleanup_old(tmp / "c/prog");
  EXPECT_FALSE(fs::exists(tmp / "a/prog.old"));
  EXPECT_TRUE(fs::is_directory(tmp / "b/prog.old"));

  // Without a target nothing is touched, not even a ".old" in the working folder.
  tmp.write(".old", "x");
  // Appending `.old` to an empty path would give a relative name, looked up in the working folder.
  // The test moves there to expose that, and moves back before the check because the working
  // folder belongs to the whole process.
  const fs::path cwd = fs::current_path();
  fs::current_path(tmp.path());
  cleanup_old({});
  fs::current_path(cwd);
  EXPECT_TRUE(fs::exists(tmp / ".old"));
}

}  // namespace
}  // namespace lvkw_core::selfupdate
