/*
 * Launches REAPER through the `launch_reaper` command and checks what the started process really
 * received. A shell script takes the place of the program and writes its arguments, folder,
 * environment and process id into a named pipe, which the test reads after the launch has
 * answered. Installations are saved to the store first, since the command is given only an id.
 * Other tests cover each reason a launch can fail and the macOS bundle, which goes to the host's
 * opener instead of being started as a process.
 */
#include "app/commands/launch_reaper.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/manager/store.hpp"
#include "core/util/unique_fd.hpp"
#include "tests/support/app_world.hpp"
#include "tests/support/command_checks.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/fake_reaper.hpp"
#include "tests/support/fifo.hpp"
#include "tests/support/running_reaper.hpp"

namespace lvkw_app {
namespace {

namespace fs = std::filesystem;
using lvkw_core::manager::Store;
using lvkw_core::model::Install;
using lvkw_core::model::InstallKind;
using lvkw_core::model::Platform;
using lvkw_core::util::UniqueFd;
using lvkw_core::util::json::Json;
using Entry = lvkw_test::RecordingHost::Entry;

// A descriptor number well above what the test program holds, so the
// shell's own redirections never land on it.
constexpr int kLeakedFd = 57;

class LaunchReaperTest : public ::testing::Test {
 protected:
  // Supplies the temporary folder, the recording host and the command calls that the helpers below
  // rely on.
  lvkw_test::AppWorld app;

  // Lists exactly these installations, with no search of the machine.
  void register_installs(const std::vector<Install>& installs) {
    lvkw_core::manager::InstallsFile file;
    file.detected = true;
    file.installs = installs;
    // Opening the store throws on failure through `value()`, while a failed save is reported by
    // the ASSERT.
    ASSERT_TRUE(Store::open_default().value().save_installs_file(file));
  }
  Install install_at(const fs::path& program_dir, Platform platform = Platform::LinuxX86_64) {
    Install i;
    // The same id is the default argument of `launch`, so a test with a single installation need
    // not name it. Tests with several must give each its own.
    i.id = "p-000000000001";
    i.label = "Test";
    i.kind = InstallKind::Portable;
    i.platform = platform;
    i.program_dir = program_dir;
    i.resource_dir = program_dir;
    return i;
  }
  // A portable REAPER whose program reports, through the pipe, what it was
  // started with: its arguments, working folder, a few variables, whether
  // the descriptor kLeakedFd reached it, and its process id.
  fs::path reporting_reaper(const fs::path& fifo) {
    const auto reaper = lvkw_test::make_fake_reaper(app.tmp() / "REAPER 7", {.portable = true});
    // Removing the fake's program first makes the script a new file, so nothing is written into
    // the one that was there.
    fs::remove(reaper.executable);
    // The descriptor check runs before the group opens the pipe, so it sees only what the process
    // was born with. `${NAME-unset}` tells a missing variable from an empty one, which would print
    // nothing. `pwd -P` resolves links, which is why the test compares against the canonical path.
    // The single redirection around the group opens the pipe once for the whole report. The pipe's
    // path stands in single quotes and so must not contain one.
    lvkw_test::write_file(reaper.executable,
                          "#!/bin/sh\n"
                          "leaked=no; [ -e /proc/$$/fd/" + std::to_string(kLeakedFd) + " ] && leaked=yes\n"
                          "{\n"
                          "  echo \"pid=$$\"\n"
                          "  echo \"args=$#\"\n"
                          "  echo \"cwd=$(pwd -P)\"\n"
                          "  echo \"kept=${LVKW_KEPT-unset}\"\n"
                          "  echo \"gtk=${GTK_PATH-unset}\"\n"
                          "  echo \"appdir=${APPDIR-unset}\"\n"
                          "  echo \"leaked=$leaked\"\n"
                          "} > '" + fifo.string() + "'\n");
    // The script is started directly and needs its execute bit.
    fs::permissions(reaper.executable, fs::perms::owner_all);
    return reaper.program_dir;
  }
  Outcome launch(const std::string& id = "p-000000000001") { return app.call("launch_reaper", {{"installId", id}}); }
};

// Takes the text between `key=` and the end of its line: from "args=0" it returns "0". The first
// match anywhere wins, so a key must not be the tail of an earlier one; "dir" would be found
// inside "appdir". A missing key gives a visible marker such as `<no args>`, so the failed
// comparison explains itself.
std::string field(const std::string& report, const std::string& key) {
  const auto at = report.find(key + "=");
  if (at == std::string::npos) return "<no " + key + ">";
  const auto start = at + key.size() + 1;
  return report.substr(start, report.find('\n', start) - start);
}

// True once `pid` has ended and been reaped (no zombie left), within `limit`.
bool reaped_within(pid_t pid, std::chrono::seconds limit) {
  // One deadline is set before both phases, so time spent waiting for the end is not granted again
  // for the reaping.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Readable once the process has ended, zombie or not.
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  // Opening fails when the process has already been ended and reaped. The wait is then skipped and
  // the check of `/proc` below gives the answer.
  if (pidfd) {
    pollfd p{pidfd.get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(limit).count())) != 1) return false;
  }
  // The reaping thread waits on it already; its entry goes at once.
  const fs::path entry = "/proc/" + std::to_string(pid);
  // A zombie keeps its `/proc` entry until its parent waits on it, so the entry disappearing is
  // the proof of reaping that the descriptor alone cannot give.
  while (fs::exists(entry)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST_F(LaunchReaperTest, StartsTheProgramBareInItsFolderWithACleanedEnvironment) {
  const auto fifo = lvkw_test::make_fifo(app.tmp() / "report");
  const fs::path program_dir = reporting_reaper(fifo);
  register_installs({install_at(program_dir)});
  // Started from an AppImage: the image's own paths stay away from REAPER.
  lvkw_test::EnvVar kept("LVKW_KEPT", "yes");
  lvkw_test::EnvVar appdir("APPDIR", (app.tmp() / "mnt").string());
  lvkw_test::EnvVar appimage("APPIMAGE", (app.tmp() / "x.AppImage").string());
  // This path lies inside the image's mount folder and must be gone in the child, while
  // `LVKW_KEPT`, which has nothing to do with the image, must get through.
  lvkw_test::EnvVar gtk("GTK_PATH", (app.tmp() / "mnt" / "gtk").string());
  // Opened without close-on-exec, as a library might.
  UniqueFd plain(::open("/dev/null", O_RDONLY));
  ASSERT_TRUE(plain);
  // F_DUPFD takes the lowest free number from 57 up and leaves close-on-exec off. The check below
  // makes sure it is exactly 57, the number the script looks for; with any other, "no" would prove
  // nothing.
  UniqueFd leaked(::fcntl(plain.get(), F_DUPFD, kLeakedFd));
  ASSERT_EQ(leaked.get(), kLeakedFd);

  EXPECT_EQ(launch(), Outcome(Json()));
  const std::string report = lvkw_test::read_fifo(fifo);
  EXPECT_EQ(field(report, "args"), "0");
  EXPECT_EQ(field(report, "cwd"), fs::canonical(program_dir).string());
  EXPECT_EQ(field(report, "kept"), "yes");
  EXPECT_EQ(field(report, "gtk"), "unset");
  EXPECT_EQ(field(report, "appdir"), "unset");
  EXPECT_EQ(field(report, "leaked"), "no");
  // `$$` in the script is the id of the launched process itself, so this checks that the app
  // collects its child after it ends.
  EXPECT_TRUE(reaped_within(std::stoi(field(report, "pid")), std::chrono::seconds(10)));
}

TEST_F(LaunchReaperTest, ASecondREAPERStartsWhileOneRuns) {
  const auto fifo = lvkw_test::make_fifo(app.tmp() / "report");
  const fs::path program_dir = reporting_reaper(fifo);
  register_installs({install_at(program_dir)});
  lvkw_test::RunningReaper running(program_dir);
  const Json list = std::get<Json>(app.call("list_installs"));
  // Makes sure the app sees the first copy as running; otherwise the launch below would not test a
  // second start.
  ASSERT_EQ(list.at(0).at("running"), true);
  // The running copy keeps its program; the folder gets the reporting one.
  fs::remove(program_dir / "reaper");
  reporting_reaper(fifo);

  EXPECT_EQ(launch(), Outcome(Json()));
  const std::string report = lvkw_test::read_fifo(fifo);
  EXPECT_NE(field(report, "pid"), std::to_string(running.pid()));
  EXPECT_EQ(field(report, "args"), "0");
}

TEST_F(LaunchReaperTest, WhatIsMissingIsNamed) {
  const fs::path folder_exe = app.tmp() / "folder exe";
  // A folder where the program file should be counts as a missing executable.
  fs::create_directories(folder_exe / "reaper");
  const fs::path linux_only = lvkw_test::make_fake_reaper(app.tmp() / "linux only", {.portable = true}).program_dir;
  const fs::path broken = lvkw_test::make_fake_reaper(app.tmp() / "broken", {.portable = true}).program_dir;
  // It is executable but has no format the kernel knows, so the start itself fails and the
  // system's own text ends up in the answer.
  lvkw_test::write_file(broken / "reaper", "not a program");
  fs::permissions(broken / "reaper", fs::perms::owner_all);
  const fs::path mac_file = app.tmp() / "mac file";
  lvkw_test::write_file(mac_file / "REAPER.app", "a file");

  Install no_program = install_at(app.tmp() / "x");
  no_program.id = "no-program";
  no_program.program_dir.reset();
  Install a_folder = install_at(folder_exe);
  a_folder.id = "folder";
  // The folder holds only the Linux program, so an installation marked as Windows finds no
  // executable in it.
  Install windows = install_at(linux_only, Platform::Win64);
  windows.id = "windows";
  Install unstartable = install_at(broken);
  unstartable.id = "broken";
  Install mac = install_at(mac_file, Platform::DarwinArm64);
  mac.id = "mac";
  register_installs({no_program, a_folder, windows, unstartable, mac});

  // "Folder" and "folder" differ only in case and give different errors, since ids are matched
  // exactly. The "mac" case has a plain file named `REAPER.app`, which does not pass for a bundle.
  const struct {
    std::string id;
    ApiError error;
  } cases[] = {
      {"nope", ApiError::not_found("installation")},
      {"Folder", ApiError::not_found("installation")},
      {"no-program", ApiError::not_found("program folder")},
      {"folder", ApiError::not_found("reaper executable")},
      {"windows", ApiError::not_found("reaper executable")},
      {"broken", {ApiCode::Other, "could not start REAPER: Exec format error"}},
      {"mac", ApiError::not_found("REAPER.app")},
  };
  for (const auto& c : cases) EXPECT_EQ(launch(c.id), Outcome(c.error)) << c.id;
  // None of the failures reached the desktop opener, not even the macOS one: the bundle is checked
  // first.
  EXPECT_EQ(app.host().count(Entry::Kind::Call, "open_detached"), 0u);
}

TEST_F(LaunchReaperTest, TheMacBundleGoesToTheDesktopOpener) {
  const fs::path program_dir = app.tmp() / "Applications";
  fs::create_directories(program_dir / "REAPER.app" / "Contents");
  register_installs({install_at(program_dir, Platform::Darwin64)});

  EXPECT_EQ(launch(), Outcome(Json()));
  // From here on the opener refuses, and its message must come back to the caller unchanged.
  app.host().set_opener_result(lvkw_test::Opener::Detached, std::unexpected("no application for bundles"));
  EXPECT_EQ(launch(), Outcome(api_err("no application for bundles")));

  // Two identical entries, because the refused call is recorded as well as the successful one.
  EXPECT_EQ(lvkw_test::host_calls(app.host(), "open_detached"),
            (std::vector<Json>(2, Json((program_dir / "REAPER.app").string()))));
}

}  // namespace
}  // namespace lvkw_app
