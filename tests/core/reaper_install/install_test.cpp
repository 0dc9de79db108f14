#include "core/reaper_install/install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>

#include <fmt/format.h>

#include "core/paths.hpp"
#include "core/reaper_install/folders.hpp"
#include "core/util/unique_fd.hpp"
#include "tests/support/reaper_archive.hpp"
#include "tests/support/tar_xz.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tree_snapshot.hpp"

namespace lvkw_core::reaper_install {
namespace {

namespace fs = std::filesystem;
using lvkw_test::make_tar_xz;
using lvkw_test::read_file;
using lvkw_test::tar_file;
using lvkw_test::tar_symlink;
using lvkw_test::TarEntry;
using lvkw_test::TempDir;
using lvkw_test::tree_snapshot;

// REAPER's archive in the test's stage folder.
fs::path reaper_archive(const TempDir& tmp, const std::string& name, std::vector<TarEntry> extra = {}) {
  return lvkw_test::reaper_archive(tmp / "stage" / name, std::move(extra));
}

fs::path old_install(const TempDir& tmp, const std::string& rel) { return lvkw_test::old_reaper(tmp / rel); }

fs::path launcher(const TempDir& tmp, const std::string& name, const std::string& body) {
  const auto p = tmp.write("bin/" + name, "#!/bin/sh\n" + body);
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

InstallOptions direct_options() {
  InstallOptions o;
  o.seams.dir_unwritable = [](const fs::path&) { return false; };
  o.seams.launcher = "/nonexistent/lvkw-pkexec";
  return o;
}

// The privileged way for `target` (and for its parent when `parent_too`).
InstallOptions privileged_options(const fs::path& launcher_path, const fs::path& target) {
  InstallOptions o;
  o.seams.dir_unwritable = [target](const fs::path& p) { return p == target; };
  o.seams.launcher = launcher_path.native();
  return o;
}

bool no_work_folder_left() {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(paths::manager_cache_dir().value(), ec)) {
    if (e.path().filename().native().starts_with("extract-")) return false;
  }
  return true;
}

TEST(InstallLinuxTest, ThePrivilegedScriptIsPinned) {
  const std::string expected =
      "set -e\n"
      "src=\"$1\"; dst=\"$2\"; mode=\"$3\"\n"
      "if [ \"$mode\" = 1 ] || [ \"$mode\" = 2 ]; then\n"
      "  mkdir -p \"$dst\"; cp -R \"$src/.\" \"$dst/\"\n"
      "  if [ \"$mode\" = 1 ]; then [ -e \"$dst/reaper.ini\" ] || : > \"$dst/reaper.ini\"; fi\n"
      "  exit 0\n"
      "fi\n"
      "old=\"$dst.lvkw-old\"\n"
      "if [ -e \"$old\" ]; then\n"
      "  if [ -f \"$dst/reaper\" ]; then mv \"$old\" \"$old-$$\"; else rm -rf \"$dst\"; mv \"$old\" \"$dst\"; fi\n"
      "fi\n"
      "if [ -e \"$dst\" ]; then mv \"$dst\" \"$old\"; fi\n"
      "if mkdir -p \"$dst\" && cp -R \"$src/.\" \"$dst/\"; then\n"
      "  if [ -e \"$old/reaper.ini\" ] && [ ! -e \"$dst/reaper.ini\" ]; then cp \"$old/reaper.ini\" \"$dst/reaper.ini\"; fi\n"
      "  sync\n"
      "  rm -rf \"$old\"\n"
      "else\n"
      "  rm -rf \"$dst\"\n"
      "  if [ -e \"$old\" ]; then mv \"$old\" \"$dst\"; fi\n"
      "  exit 1\n"
      "fi\n";
  EXPECT_EQ(kPrivilegedScript.size(), 662u);
  EXPECT_EQ(kPrivilegedScript, expected);
}

TEST(InstallLinuxTest, FreshStandardInstallSwapsInAndIntegratesOnce) {
  TempDir tmp;
  const fs::path target = tmp / "home/opt/REAPER";
  const auto r = install_linux(reaper_archive(tmp, "r.tar.xz"), target.native() + "/./", false, direct_options());
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(read_file(target / "reaper"), "new reaper");
  EXPECT_EQ(read_file(target / "Plugins/libx.so"), std::string(2000, 'x'));
  EXPECT_FALSE(fs::exists(target / "reaper.ini"));
  EXPECT_FALSE(fs::exists(sibling_suffixed(target)));
  EXPECT_EQ(read_file(tmp / "home/desktop.log"), "--integrate-user-desktop\n");
  EXPECT_TRUE(no_work_folder_left());
}

TEST(InstallLinuxTest, UpdateReplacesTheFolderAndKeepsItsSettings) {
  TempDir tmp;
  const fs::path target = old_install(tmp, "apps/REAPER");
  ASSERT_TRUE(install_linux(reaper_archive(tmp, "r.tar.xz"), target, false, direct_options()).has_value());
  EXPECT_EQ(read_file(target / "reaper"), "new reaper");
  EXPECT_EQ(read_file(target / "reaper.ini"), "[REAPER]\nold=1\n");
  EXPECT_FALSE(fs::exists(target / "Plugins/old-only.so"));
  EXPECT_FALSE(fs::exists(sibling_suffixed(target)));

  // Asked to keep the previous folder, the swap leaves it beside the new one.
  const fs::path kept = old_install(tmp, "apps/KEPT");
  const auto before = tree_snapshot(kept);
  InstallOptions keep = direct_options();
  keep.keep_old = true;
  const auto kept_r = install_linux(reaper_archive(tmp, "r.tar.xz"), kept, false, keep);
  ASSERT_TRUE(kept_r.has_value());
  EXPECT_EQ(kept_r->kept_old, sibling_suffixed(kept));
  EXPECT_EQ(read_file(kept / "reaper"), "new reaper");
  EXPECT_EQ(tree_snapshot(sibling_suffixed(kept)), before);
}

TEST(InstallLinuxTest, AFailedSwapPutsThePreviousFolderBackExactly) {
  TempDir tmp;
  const fs::path target = old_install(tmp, "apps/REAPER");
  fs::create_symlink("old-only.so", target / "Plugins/link.so");
  const auto before = tree_snapshot(target);
  // A dangling link in the payload fails the copy half-way.
  const auto archive = reaper_archive(tmp, "bad.tar.xz", {tar_symlink("zz-dangling", "missing-file")});
  const auto r = install_linux(archive, target, false, direct_options());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), Error::Kind::Io);
  EXPECT_EQ(r.error().text(), (target / "zz-dangling").string());
  EXPECT_EQ(tree_snapshot(target), before);
  EXPECT_FALSE(fs::exists(sibling_suffixed(target)));
  EXPECT_FALSE(fs::exists(tmp / "home/desktop.log"));
  EXPECT_TRUE(no_work_folder_left());

  // A fresh install that fails leaves no folder (its parent stays), so a
  // retry is not refused as "not empty".
  const fs::path fresh = tmp / "apps/NEW/REAPER";
  ASSERT_FALSE(install_linux(archive, fresh, false, direct_options()).has_value());
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_TRUE(fs::is_directory(tmp / "apps/NEW"));
  EXPECT_TRUE(install_linux(reaper_archive(tmp, "r.tar.xz"), fresh, false, direct_options()).has_value());
}

TEST(InstallLinuxTest, AnInterruptedSwapIsRecoveredWithoutLosingTheOldFolder) {
  TempDir tmp;
  const auto archive = reaper_archive(tmp, "r.tar.xz");
  struct Case {
    std::string label;
    bool target_exists;
  };
  for (const Case& c : {Case{"partial copy in the target", true}, Case{"no target", false}}) {
    const fs::path target = tmp / c.label / "REAPER";
    old_install(tmp, c.label + "/REAPER.lvkw-old");
    if (c.target_exists) tmp.write(c.label + "/REAPER/Plugins/half.so", "half");
    const auto r = install_linux(archive, target, false, direct_options());
    ASSERT_TRUE(r.has_value()) << c.label << ": " << r.error().message();
    EXPECT_EQ(read_file(target / "reaper"), "new reaper") << c.label;
    EXPECT_EQ(read_file(target / "reaper.ini"), "[REAPER]\nold=1\n") << c.label;  // carried from the old folder
    EXPECT_FALSE(fs::exists(target / "Plugins/half.so")) << c.label;
    EXPECT_FALSE(fs::exists(sibling_suffixed(target))) << c.label;
  }
}

TEST(InstallLinuxTest, ALeftoverBesideAWorkingInstallationIsKeptUnderAnotherName) {
  TempDir tmp;
  const fs::path target = old_install(tmp, "apps/REAPER");
  tmp.write("apps/REAPER.lvkw-old/notes.txt", "the user's");
  const fs::path aside(sibling_suffixed(target).native() + "-" + std::to_string(::getpid()));
  testing::internal::CaptureStderr();
  const auto r = install_linux(reaper_archive(tmp, "r.tar.xz"), target, false, direct_options());
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(read_file(target / "reaper"), "new reaper");
  EXPECT_EQ(read_file(aside / "notes.txt"), "the user's");
  EXPECT_FALSE(fs::exists(sibling_suffixed(target)));
  EXPECT_EQ(err, fmt::format("lvkw: {} was left by an earlier installation; kept it as {}\n",
                             sibling_suffixed(target).string(), aside.string()));

  // That name taken too: nothing is moved or deleted.
  tmp.write("apps/REAPER.lvkw-old/notes.txt", "second");
  const auto before = tree_snapshot(tmp / "apps");
  const auto taken = install_linux(reaper_archive(tmp, "r.tar.xz"), target, false, direct_options());
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().kind(), Error::Kind::Io);
  EXPECT_EQ(taken.error().text(), aside.string());
  EXPECT_EQ(tree_snapshot(tmp / "apps"), before);
}

TEST(InstallLinuxTest, TargetsThatAreRefused) {
  TempDir tmp;
  const fs::path home = tmp / "home";
  tmp.write("home/notes.txt", "mine");
  tmp.write("stuff/file.txt", "mine");
  struct Case {
    std::string target;
    std::string message;
  };
  const std::vector<Case> cases = {
      {home.native(), "unsupported: " + home.native() +
                          " is a system or personal folder without a REAPER installation. Choose an empty folder such "
                          "as ~/opt/REAPER."},
      {home.native() + "/Music", "unsupported: " + home.native() +
                                     "/Music is a system or personal folder without a REAPER installation. Choose an "
                                     "empty folder such as ~/opt/REAPER."},
      {(tmp / "stuff").native(), "unsupported: " + (tmp / "stuff").native() +
                                     " is not empty and holds no REAPER installation. Choose an empty folder or a "
                                     "portable install, so that nothing else is replaced."},
      {"relative/REAPER", "unsupported: relative/REAPER is not a usable REAPER program folder"},
      {(tmp / "a/../stuff").native(), "unsupported: " + (tmp / "a/../stuff").native() +
                                          " is not a usable REAPER program folder"},
  };
  fs::create_directories(home / "Music");
  tmp.write("home/Music/song.wav", "x");
  const auto archive = reaper_archive(tmp, "r.tar.xz");
  const auto before = tree_snapshot(tmp.path());
  for (const Case& c : cases) {
    const auto r = install_linux(archive, c.target, false, direct_options());
    ASSERT_FALSE(r.has_value()) << c.target;
    EXPECT_EQ(r.error().message(), c.message);
  }
  EXPECT_EQ(tree_snapshot(tmp.path()), before);
}

TEST(InstallLinuxTest, AHomeFolderWithReaperIsFilledInPlaceTheDirectWay) {
  TempDir tmp;
  const fs::path home = tmp / "home";
  tmp.write("home/reaper", "old reaper");
  tmp.write("home/notes.txt", "mine");
  InstallOptions o = direct_options();
  o.seams.launcher = launcher(tmp, "pkexec", "touch '" + (tmp / "launched").string() + "'\nexit 1\n").native();
  o.seams.dir_unwritable = [&](const fs::path& p) { return p == home.parent_path(); };  // only the parent
  o.keep_old = true;  // nothing to keep: the folder is never swapped
  const auto r = install_linux(reaper_archive(tmp, "r.tar.xz"), home, false, o);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_FALSE(r->kept_old);
  EXPECT_FALSE(fs::exists(tmp / "launched"));
  EXPECT_EQ(read_file(home / "reaper"), "new reaper");
  EXPECT_EQ(read_file(home / "notes.txt"), "mine");
  EXPECT_FALSE(fs::exists(sibling_suffixed(home)));
  EXPECT_EQ(read_file(home / "desktop.log"), "--integrate-user-desktop\n");
}

TEST(InstallLinuxTest, PortableInstallsFillTheFolderAndMarkIt) {
  TempDir tmp;
  tmp.write("port/mine.txt", "mine");
  tmp.write("port2/reaper.ini", "[REAPER]\nkept=1\n");
  for (const char* name : {"port", "port2"}) {
    const auto r = install_linux(reaper_archive(tmp, "r.tar.xz"), tmp / name, true, direct_options());
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(read_file(tmp / name / "reaper"), "new reaper");
  }
  EXPECT_EQ(read_file(tmp / "port/mine.txt"), "mine");
  EXPECT_TRUE(fs::is_regular_file(tmp / "port/reaper.ini"));
  EXPECT_EQ(read_file(tmp / "port/reaper.ini"), "");
  EXPECT_EQ(read_file(tmp / "port2/reaper.ini"), "[REAPER]\nkept=1\n");
  EXPECT_FALSE(fs::exists(tmp / "home/desktop.log"));  // portable installs are not integrated
}

TEST(InstallLinuxTest, ACopyIntoAFolderNeverWritesThroughItsLinks) {
  struct Case {
    const char* name;
    bool portable;
    bool link_plugins;  // Plugins -> an outside folder
    bool link_eula;     // EULA.txt -> an outside file
    const char* shown;  // the link the refusal names
  };
  const std::vector<Case> cases = {
      {"portable-both", true, true, true, "EULA.txt"},
      {"portable-folder", true, true, false, "Plugins"},
      {"portable-file", true, false, true, "EULA.txt"},
      {"home-both", false, true, true, "EULA.txt"},  // a protected folder with REAPER: filled in place
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const auto archive = reaper_archive(tmp, "r.tar.xz", {tar_file("EULA.txt", "terms", 0644)});
    tmp.write("outside/plugins/mine.so", "user plugin");
    tmp.write("outside/letter.txt", "user letter");
    const fs::path target = c.portable ? tmp / "portable" : tmp / "home";
    tmp.write(c.portable ? "portable/reaper.ini" : "home/reaper", "before");
    if (c.link_plugins) fs::create_directory_symlink(tmp / "outside/plugins", target / "Plugins");
    if (c.link_eula) fs::create_symlink(tmp / "outside/letter.txt", target / "EULA.txt");
    fs::create_directories(paths::manager_cache_dir().value());  // inside the home case's target
    const auto outside_before = tree_snapshot(tmp / "outside");
    const auto target_before = tree_snapshot(target);

    InstallOptions o = direct_options();
    if (!c.portable) o.seams.dir_unwritable = [&](const fs::path& p) { return p == target.parent_path(); };
    const auto r = install_linux(archive, target, c.portable, o);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "unsupported: " + target.string() + " holds a symbolic link at " + c.shown +
                                       "; not copying REAPER through it");
    EXPECT_EQ(tree_snapshot(tmp / "outside"), outside_before);
    EXPECT_EQ(tree_snapshot(target), target_before);
    EXPECT_TRUE(no_work_folder_left());
  }
}

// ---- the privileged copy, through a stand-in for pkexec -------------------

TEST(PrivilegedCopyTest, TheScriptRunsWithItsArgumentVectorInEveryMode) {
  TempDir tmp;
  const fs::path args_file = tmp / "args";
  const auto runner = launcher(tmp, "pkexec", "printf '%s\\0' \"$@\" > '" + args_file.string() + "'\nexec \"$@\"\n");
  const auto archive = reaper_archive(tmp, "r.tar.xz");

  struct Case {
    std::string label;
    bool portable;
    std::string mode;
  };
  const fs::path home = tmp / "home";
  tmp.write("home/reaper", "old reaper");
  old_install(tmp, "swap/REAPER");
  tmp.write("portable/mine.txt", "mine");
  const std::vector<std::pair<Case, fs::path>> cases = {
      {{"swap", false, "0"}, tmp / "swap/REAPER"},
      {{"portable", true, "1"}, tmp / "portable"},
      {{"home in place", false, "2"}, home},
  };
  for (const auto& [c, target] : cases) {
    const auto r = install_linux(archive, target, c.portable, privileged_options(runner, target));
    ASSERT_TRUE(r.has_value()) << c.label << ": " << r.error().message();
    const std::string raw = read_file(args_file);
    std::vector<std::string> args;
    for (std::size_t start = 0; start < raw.size();) {
      const std::size_t nul = raw.find('\0', start);
      args.push_back(raw.substr(start, nul - start));
      start = nul + 1;
    }
    ASSERT_EQ(args.size(), 7u) << c.label;
    EXPECT_EQ(args[0], "/bin/sh");
    EXPECT_EQ(args[1], "-c");
    EXPECT_EQ(args[2], kPrivilegedScript);
    EXPECT_EQ(args[3], "lvkw");
    EXPECT_TRUE(args[4].ends_with("/reaper_linux_x86_64/REAPER")) << args[4];
    EXPECT_EQ(fs::path(args[4]).parent_path().parent_path().parent_path(), paths::manager_cache_dir().value());
    EXPECT_EQ(args[5], target.native());
    EXPECT_EQ(args[6], c.mode) << c.label;
    EXPECT_EQ(read_file(target / "reaper"), "new reaper") << c.label;
  }
  EXPECT_EQ(read_file(tmp / "swap/REAPER/reaper.ini"), "[REAPER]\nold=1\n");
  EXPECT_FALSE(fs::exists(tmp / "swap/REAPER/Plugins/old-only.so"));
  EXPECT_FALSE(fs::exists(tmp / "swap/REAPER.lvkw-old"));
  EXPECT_EQ(read_file(tmp / "portable/reaper.ini"), "");
  EXPECT_EQ(read_file(tmp / "portable/mine.txt"), "mine");
  EXPECT_FALSE(fs::exists(sibling_suffixed(home)));
  // Standard installs were integrated: the swap and the home folder.
  EXPECT_EQ(read_file(home / "desktop.log"), "--integrate-user-desktop\n--integrate-user-desktop\n");
  EXPECT_TRUE(no_work_folder_left());
}

TEST(PrivilegedCopyTest, TheScriptRecoversLeftoversAndPutsTheOldFolderBackOnFailure) {
  TempDir tmp;
  const auto runner = launcher(tmp, "pkexec", "exec \"$@\"\n");
  const auto archive = reaper_archive(tmp, "r.tar.xz");

  // Interrupted before: a partial target without REAPER, the old folder beside it.
  const fs::path partial = tmp / "a/REAPER";
  old_install(tmp, "a/REAPER.lvkw-old");
  tmp.write("a/REAPER/half.so", "half");
  ASSERT_TRUE(install_linux(archive, partial, false, privileged_options(runner, partial)).has_value());
  EXPECT_EQ(read_file(partial / "reaper.ini"), "[REAPER]\nold=1\n");
  EXPECT_FALSE(fs::exists(partial / "half.so"));
  EXPECT_FALSE(fs::exists(sibling_suffixed(partial)));

  // A leftover beside a working installation is kept as <old>-<shell pid>.
  const fs::path working = old_install(tmp, "b/REAPER");
  tmp.write("b/REAPER.lvkw-old/notes.txt", "the user's");
  ASSERT_TRUE(install_linux(archive, working, false, privileged_options(runner, working)).has_value());
  std::vector<std::string> kept;
  for (const auto& e : fs::directory_iterator(tmp / "b")) kept.push_back(e.path().filename().string());
  std::sort(kept.begin(), kept.end());
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0], "REAPER");
  EXPECT_TRUE(kept[1].starts_with("REAPER.lvkw-old-")) << kept[1];
  EXPECT_EQ(read_file(tmp / "b" / kept[1] / "notes.txt"), "the user's");

  // A copy that fails (files over 512 bytes cannot be written) restores the old folder.
  const fs::path target = old_install(tmp, "c/REAPER");
  const auto before = tree_snapshot(target);
  const auto limited = launcher(tmp, "pkexec-limited", "trap '' XFSZ\nulimit -f 1\nexec \"$@\"\n");
  const auto r = install_linux(archive, target, false, privileged_options(limited, target));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "copying REAPER to " + target.string() + " failed (exit status: 1)");
  EXPECT_EQ(tree_snapshot(target), before);
  EXPECT_FALSE(fs::exists(sibling_suffixed(target)));
}

TEST(PrivilegedCopyTest, LauncherOutcomes) {
  TempDir tmp;
  const auto archive = reaper_archive(tmp, "r.tar.xz");
  const fs::path target = tmp / "opt/REAPER";
  const std::string not_granted = "Administrator permission for " + target.string() +
                                  " was not granted. Confirm the password prompt, or choose a folder you own (for "
                                  "example ~/REAPER) or a portable install.";
  struct Case {
    std::string label;
    std::string body;  // empty: no launcher at all
    std::string message;
  };
  const std::vector<Case> cases = {
      {"126", "exit 126\n", not_granted},
      {"127", "exit 127\n", not_granted},
      {"3", "exit 3\n", "copying REAPER to " + target.string() + " failed (exit status: 3)"},
      {"signal", "kill -9 $$\n", "copying REAPER to " + target.string() + " failed (signal: 9)"},
      {"timeout", "exec sleep 30\n", "pkexec did not finish within 0 s"},
      {"missing", "",
       target.string() + " needs administrator rights and `pkexec` could not be started (" +
           std::error_code(ENOENT, std::generic_category()).message() +
           "). Install polkit, or choose a folder you own (for example ~/REAPER) or a portable install."},
  };
  for (const Case& c : cases) {
    const fs::path runner = c.body.empty() ? tmp / "bin/none" : launcher(tmp, "pkexec-" + c.label, c.body);
    InstallOptions o = privileged_options(runner, target);
    o.seams.privileged_limit_s = 0;
    const auto r = install_linux(archive, target, false, o);
    ASSERT_FALSE(r.has_value()) << c.label;
    EXPECT_EQ(r.error().kind(), Error::Kind::Other) << c.label;
    EXPECT_EQ(r.error().message(), c.message) << c.label;
    EXPECT_FALSE(fs::exists(tmp / "home/desktop.log")) << c.label;
  }
  EXPECT_TRUE(no_work_folder_left());
}

TEST(PrivilegedCopyTest, CancelStopsTheCopyUnlessItCannotBeKilled) {
  TempDir tmp;
  const auto archive = reaper_archive(tmp, "r.tar.xz");
  const fs::path target = tmp / "opt/REAPER";
  std::atomic<bool> cancel{true};

  InstallOptions o = privileged_options(launcher(tmp, "pkexec-slow", "exec sleep 30\n"), target);
  o.cancel = &cancel;
  const auto stopped = install_linux(archive, target, false, o);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().message(), "cancelled: pkexec stopped");

  // Already running as root: the kill fails, the copy finishes, its outcome counts.
  InstallOptions root = privileged_options(launcher(tmp, "pkexec-root", "sleep 0.3\nexec \"$@\"\n"), target);
  root.cancel = &cancel;
  root.seams.kill = [](pid_t, int) { return EPERM; };
  testing::internal::CaptureStderr();
  const auto finished = install_linux(archive, target, false, root);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(finished.has_value()) << finished.error().message();
  EXPECT_EQ(read_file(target / "reaper"), "new reaper");
  EXPECT_TRUE(err.starts_with("lvkw: could not stop pkexec")) << err;
}

TEST(PrivilegedCopyTest, NoLinkInTheTargetAndNoInheritedDescriptor) {
  TempDir tmp;
  const auto archive = reaper_archive(tmp, "r.tar.xz");
  const fs::path marker = tmp / "launched";
  const auto runner = launcher(tmp, "pkexec", "touch '" + marker.string() + "'\nexec \"$@\"\n");

  // An existing portable folder whose Plugins is a link elsewhere.
  const fs::path target = tmp / "portable";
  tmp.write("portable/reaper.ini", "");
  tmp.write("elsewhere/keep.txt", "x");
  fs::create_directory_symlink(tmp / "elsewhere", target / "Plugins");
  const auto r = install_linux(archive, target, true, privileged_options(runner, target));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "unsupported: " + target.string() +
                                     " holds a symbolic link at Plugins; not copying there with administrator rights");
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(tree_snapshot(tmp / "elsewhere").size(), 1u);

  // A descriptor of ours without close-on-exec never reaches the launcher.
  util::UniqueFd leak(::open("/dev/null", O_RDONLY));
  ASSERT_TRUE(leak);
  ASSERT_EQ(::dup2(leak.get(), 123), 123);
  util::UniqueFd leak_high(123);
  const fs::path seen = tmp / "fd-seen";
  const auto probe = launcher(tmp, "pkexec-probe",
                              "if [ -e /proc/$$/fd/123 ]; then echo leaked; else echo clean; fi > '" + seen.string() +
                                  "'\nexec \"$@\"\n");
  const fs::path fresh = tmp / "opt/REAPER";
  ASSERT_TRUE(install_linux(archive, fresh, false, privileged_options(probe, fresh)).has_value());
  EXPECT_EQ(read_file(seen), "clean\n");
}

}  // namespace
}  // namespace lvkw_core::reaper_install
