/*
 * Tests how the program works out the way it was installed, and which update file and strategy
 * follow from that. `detect_kind` decides from plain values (system, path, AppImage flag,
 * environment lookup), so Windows and Mac rules run on any host. `current_kind` builds on a
 * `KindProbe`: it settles the AppImage question, asks the package query to confirm a `.deb`, and
 * names the file an update would replace. Most tests are tables; the last ones use the running
 * process and a fake `dpkg` found through PATH.
 */
#include "core/selfupdate/kind.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace lvkw_core::selfupdate {
namespace {

namespace fs = std::filesystem;
using util::json::enum_text;

// The returned lookup owns its map, so it can outlive the caller's. An absent variable gives no
// value while an empty one gives an empty text, a difference the empty APPDIR row relies on.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(InstallKindTest, Columns) {
  struct Row {
    InstallKind kind;
    std::string_view json, label;
    bool portable;
    std::string_view strategy;
  };
  // The table ties the columns together: portable kinds replace their own file, while installed
  // kinds open the download or run the setup. The two single-file kinds share a label, so only the
  // JSON name tells them apart.
  const Row rows[] = {
      {InstallKind::WinInstaller, "winInstaller", "Installed (Windows setup)", false, "runInstaller"},
      {InstallKind::WinMsi, "winMsi", "Installed (MSI)", false, "openFile"},
      {InstallKind::WinPortable, "winPortable", "Portable (single exe)", true, "replaceFile"},
      {InstallKind::LinuxDeb, "linuxDeb", "Installed (.deb package)", false, "openFile"},
      {InstallKind::LinuxAppImage, "linuxAppImage", "Portable (AppImage)", true, "replaceFile"},
      {InstallKind::LinuxBinary, "linuxBinary", "Portable (single file)", true, "replaceFile"},
      {InstallKind::MacApp, "macApp", "Installed (app from disk image)", false, "openFile"},
      {InstallKind::MacBinary, "macBinary", "Portable (single file)", true, "replaceFile"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(enum_text(r.kind), r.json);
    EXPECT_EQ(label(r.kind), r.label) << r.json;
    EXPECT_EQ(portable(r.kind), r.portable) << r.json;
    EXPECT_EQ(enum_text(strategy(r.kind)), r.strategy) << r.json;
  }
}

TEST(InstallKindTest, Matches) {
  struct Row {
    InstallKind kind;
    std::string name;
    bool fits;
  };
  // Letter case is ignored. Some kinds go by the ending alone, and the dot or dash belongs to it:
  // `msi` and `setup.exe` do not fit. The Windows portable kind needs both the start and `.exe`.
  // The Linux and Mac binaries go by the start alone, so `lv-kestrelwarden-linux-x86_64.deb` fits
  // a Linux binary as well; where several entries fit, their order in the manifest matters.
  const std::vector<Row> rows = {
      {InstallKind::WinInstaller, "LV-Kestrelwarden-1.5.0-Setup.EXE", true},
      {InstallKind::WinInstaller, "setup.exe", false},
      {InstallKind::WinMsi, "x.MSI", true},
      {InstallKind::WinMsi, "msi", false},
      {InstallKind::WinPortable, "lv-kestrelwarden-windows", false},
      {InstallKind::WinPortable, "lv-kestrelwarden-windows.exe", true},
      {InstallKind::WinPortable, "LV-KESTRELWARDEN-WINDOWS-x64.EXE", true},
      {InstallKind::WinPortable, "lv-kestrelwarden-window.exe", false},
      {InstallKind::LinuxDeb, "lv-kestrelwarden_1.5.0_amd64.deb", true},
      {InstallKind::LinuxDeb, "x.deb.sig", false},
      {InstallKind::LinuxAppImage, "LV-Kestrelwarden.AppImage", true},
      {InstallKind::LinuxAppImage, "x.aPpImAgE", true},
      {InstallKind::LinuxAppImage, "appimag", false},
      {InstallKind::LinuxBinary, "lv-kestrelwarden-linux", true},
      {InstallKind::LinuxBinary, "lv-kestrelwarden-linux-x86_64.deb", true},
      {InstallKind::LinuxBinary, "LV-Kestrelwarden-Linux.AppImage", true},
      {InstallKind::LinuxBinary, "kestrelwarden-linux", false},
      {InstallKind::MacApp, "LV-Kestrelwarden.DMG", true},
      {InstallKind::MacBinary, "lv-kestrelwarden-macos-arm64", true},
      {InstallKind::MacBinary, "lv-kestrelwarden-mac", false},
  };
  for (const Row& r : rows) EXPECT_EQ(matches(r.kind, r.name), r.fits) << enum_text(r.kind) << " " << r.name;
}

TEST(DetectKindTest, LinuxAndMac) {
  struct Row {
    std::string os, exe;
    bool appimage;
    InstallKind kind;
  };
  // A system folder counts only with a slash after it: `/usr` itself and `/usrlocal/prog` are not
  // packages. The AppImage flag outranks the path on Linux and is ignored on a Mac. A system that
  // is neither Windows nor a Mac follows the Linux rules, as the `freebsd` row shows. On a Mac the
  // path needs `.app/Contents/MacOS/`, in any letter case.
  const std::vector<Row> rows = {
      {"linux", "/usr/bin/lv-kestrelwarden", false, InstallKind::LinuxDeb},
      {"linux", "/USR/lib/x/y", false, InstallKind::LinuxDeb},
      {"linux", "/Opt/LV/prog", false, InstallKind::LinuxDeb},
      {"linux", "/usr", false, InstallKind::LinuxBinary},
      {"linux", "/usrlocal/prog", false, InstallKind::LinuxBinary},
      {"linux", "/home/u/bin/prog", false, InstallKind::LinuxBinary},
      {"linux", "", false, InstallKind::LinuxBinary},
      {"linux", "/usr/bin/prog", true, InstallKind::LinuxAppImage},
      {"linux", "/home/u/prog", true, InstallKind::LinuxAppImage},
      {"freebsd", "/opt/prog", false, InstallKind::LinuxDeb},
      {"macos", "/Applications/LV.app/Contents/MacOS/lv", false, InstallKind::MacApp},
      {"macos", "/x/LV.APP/contents/macOS/lv", false, InstallKind::MacApp},
      {"macos", "/x/LV.app/Contents/lv", false, InstallKind::MacBinary},
      {"macos", "/usr/local/bin/lv", true, InstallKind::MacBinary},
  };
  const EnvLookup none = env_of({});
  for (const Row& r : rows) {
    EXPECT_EQ(detect_kind(r.os, r.exe, r.appimage, none), r.kind) << r.os << " " << r.exe << " " << r.appimage;
  }
}

TEST(DetectKindTest, Windows) {
  lvkw_test::TempDir tmp;
  // An `uninstall.exe` beside the program marks a setup installation, wherever the folder is. This
  // is looked up on the real disk, hence the files.
  const fs::path installed = tmp.write("anywhere/prog.exe", "");
  tmp.write("anywhere/uninstall.exe", "");
  tmp.write("folder/uninstall.exe/keep", "");  // a folder of that name does not count

  struct Row {
    std::map<std::string, std::string> env;
    std::string exe;
    InstallKind kind;
  };
  // Roots from the environment lose their trailing slashes and then match only up to a folder
  // border: `C:\Program Files\` covers `c:\program files\LV` but not `C:\Program FilesX`. Slashes
  // of both kinds count, and letter case does not. The row with two roots shows the search going
  // on to the second after the first trims to nothing.
  const std::vector<Row> rows = {
      {{}, installed.native(), InstallKind::WinInstaller},
      {{}, (tmp / "folder/prog.exe").native(), InstallKind::WinPortable},
      {{}, "C:\\PROGRAM FILES\\LV\\lv.exe", InstallKind::WinMsi},
      {{}, "D:/tools/program files/lv.exe", InstallKind::WinMsi},
      {{}, "C:\\Users\\u\\lv.exe", InstallKind::WinPortable},
      {{{"ProgramFiles", "C:\\Program Files\\"}}, "c:\\program files\\LV\\lv.exe", InstallKind::WinMsi},
      {{{"ProgramFiles", "C:\\Program Files\\"}}, "C:\\Program FilesX\\lv.exe", InstallKind::WinPortable},
      // With roots known, a folder merely named "Program Files" elsewhere is portable.
      {{{"ProgramFiles", "C:\\Program Files"}}, "D:\\Program Files\\lv.exe", InstallKind::WinPortable},
      {{{"ProgramFiles", "\\\\"}, {"ProgramFiles(x86)", "C:\\PF86"}}, "c:\\pf86\\lv.exe", InstallKind::WinMsi},
      // A root that is empty after trimming is skipped; with none left the name rule applies.
      {{{"ProgramW6432", "/"}}, "C:\\Program Files\\lv.exe", InstallKind::WinMsi},
  };
  for (const Row& r : rows) EXPECT_EQ(detect_kind("windows", r.exe, false, env_of(r.env)), r.kind) << r.exe;
}

// Builds probes with a fake package query that records what it was asked. The query holds a
// pointer to this object, so the object must outlive its probes and must not be copied or moved
// while they are in use.
struct ProbeCase {
  lvkw_test::TempDir tmp;
  std::vector<fs::path> asked;

  KindProbe probe(fs::path exe, std::map<std::string, std::string> env, bool owned) {
    KindProbe p;
    p.exe = std::move(exe);
    p.env = env_of(std::move(env));
    p.package_owns = [this, owned](const fs::path& f) {
      asked.push_back(f);
      return owned;
    };
    return p;
  }
};

TEST(CurrentKindTest, AppImageNeedsItsOwnMount) {
  ProbeCase c;
  const fs::path mount = c.tmp / ".mount_lvX";
  const fs::path exe = c.tmp.write(".mount_lvX/usr/bin/lv", "");
  const fs::path image = c.tmp.write("Apps/LV.AppImage", "");
  const fs::path other = c.tmp.write("bin/other", "");

  struct Row {
    std::string name;
    fs::path exe;
    std::map<std::string, std::string> env;
    InstallKind kind;
    fs::path target;
  };
  // The variables are believed only if APPIMAGE names an existing regular file and the program
  // lies strictly below APPDIR. A program merely started by an AppImage inherits both variables
  // but runs from elsewhere, and must not replace the starter's image. For a real AppImage the
  // target is the image, since the program inside the mount is not the file to replace. In the
  // other rows the target stays the program itself.
  const std::vector<Row> rows = {
      {"inside its mount", exe, {{"APPIMAGE", image}, {"APPDIR", mount.native() + "/"}}, InstallKind::LinuxAppImage,
       image},
      {"no APPDIR", other, {{"APPIMAGE", image}}, InstallKind::LinuxBinary, other},
      {"started by an AppImage", other, {{"APPIMAGE", image}, {"APPDIR", mount}}, InstallKind::LinuxBinary, other},
      {"missing image", exe, {{"APPIMAGE", (c.tmp / "gone").native()}, {"APPDIR", mount}}, InstallKind::LinuxBinary,
       exe},
      {"image is a folder", exe, {{"APPIMAGE", c.tmp / "Apps"}, {"APPDIR", mount}}, InstallKind::LinuxBinary, exe},
      {"empty APPDIR", exe, {{"APPIMAGE", image}, {"APPDIR", ""}}, InstallKind::LinuxBinary, exe},
      {"mount itself", mount, {{"APPIMAGE", image}, {"APPDIR", mount}}, InstallKind::LinuxBinary, mount},
  };
  for (const Row& r : rows) {
    const RunningKind k = current_kind(c.probe(r.exe, r.env, true));
    EXPECT_EQ(k.kind, r.kind) << r.name;
    EXPECT_EQ(k.target, r.target) << r.name;
  }
  EXPECT_TRUE(c.asked.empty());  // nothing below /usr or /opt: no package query
}

TEST(CurrentKindTest, PackageQueryConfirmsDeb) {
  // A path below `/usr` only suggests a package. If the query denies it, the kind falls back to a
  // plain binary, but the target stays the same. The query is made exactly once, with the
  // program's path.
  for (bool owned : {true, false}) {
    ProbeCase c;
    const RunningKind k = current_kind(c.probe("/usr/bin/lv-kestrelwarden", {}, owned));
    EXPECT_EQ(k.kind, owned ? InstallKind::LinuxDeb : InstallKind::LinuxBinary);
    EXPECT_EQ(k.target, fs::path("/usr/bin/lv-kestrelwarden"));
    EXPECT_EQ(c.asked, std::vector<fs::path>{"/usr/bin/lv-kestrelwarden"});
  }
  ProbeCase c;
  KindProbe p = c.probe("/opt/lv/lv", {}, true);
  // Without a query nothing can confirm the package, so the result is the same as a denial.
  p.package_owns = nullptr;
  EXPECT_EQ(current_kind(p).kind, InstallKind::LinuxBinary);
}

TEST(CurrentKindTest, ReplacedExecutableHasNoTarget) {
  ProbeCase c;
  // Linux appends ` (deleted)` to the link in `/proc/self/exe` once the running file is gone. No
  // file of that name exists here, so the path leads nowhere and the target must be empty.
  const RunningKind k = current_kind(c.probe(c.tmp / "lv (deleted)", {}, true));
  EXPECT_EQ(k.kind, InstallKind::LinuxBinary);
  EXPECT_TRUE(k.target.empty());

  // A file that really has such a name is an ordinary executable.
  const fs::path odd = c.tmp.write("lv (deleted)", "");
  // What decides is whether the file exists, not the ending of its name.
  EXPECT_EQ(current_kind(c.probe(odd, {}, true)).target, odd);
}

TEST(CurrentKindTest, ProcessProbeSeesThisProgram) {
  const KindProbe p = process_probe();
  std::error_code ec;
  // Compares the file behind both paths and not their spelling, so links in the path do not
  // matter. An error gives false, which fails the test.
  EXPECT_TRUE(fs::equivalent(p.exe, "/proc/self/exe", ec)) << p.exe;
}

TEST(DpkgOwnsTest, RunsQuietlyWithArgumentVector) {
  lvkw_test::TempDir tmp;
  const fs::path log = tmp / "args";
  // Writes one argument per line, so the log shows where each argument begins and ends. Its exit
  // status depends on whether the second argument contains `yes`.
  const fs::path dpkg = tmp.write("fakebin/dpkg",
                                  "#!/bin/sh\n"
                                  "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + log.native() + "'\n"
                                  "echo noise; echo noise >&2\n"
                                  "case \"$2\" in *yes*) exit 0;; *) exit 1;; esac\n");
  fs::permissions(dpkg, fs::perms::owner_all);
  const char* old = std::getenv("PATH");
  // Copied at once, because a later `setenv` may invalidate the pointer that `getenv` returned.
  const std::string saved = old ? old : "";
  ::setenv("PATH", (tmp / "fakebin").c_str(), 1);

  // A shell would split this at the blanks and run the `touch`. Passed as one argument it reaches
  // the log whole, after `-S`, and `pwned` is never made. The `yes` inside makes the fake succeed.
  const std::string tricky = "/usr/bin/lv yes $(touch " + (tmp / "pwned").native() + ");x";
  EXPECT_TRUE(dpkg_owns(tricky));
  EXPECT_EQ(lvkw_test::read_file(log), "-S\n" + tricky + "\n");
  EXPECT_FALSE(fs::exists(tmp / "pwned"));
  EXPECT_FALSE(dpkg_owns("/usr/bin/lv"));

  ::setenv("PATH", (tmp / "empty").c_str(), 1);
  // The fake would say yes to this path, so false can only come from `dpkg` not being found: a
  // failed start counts as not owned.
  EXPECT_FALSE(dpkg_owns("/usr/bin/yes"));
  ::setenv("PATH", saved.c_str(), 1);
}

}  // namespace
}  // namespace lvkw_core::selfupdate
