#include "core/paths.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/temp_dir.hpp"

namespace lvkw_core::paths {
namespace {

namespace fs = std::filesystem;
using model::Platform;

// An environment made of a fixed table of variables and an optional
// user-database home.
struct FakeEnv {
  std::map<std::string, std::string, std::less<>> vars;
  std::optional<fs::path> db_home;

  EnvSource source() const {
    return EnvSource{
        .var = [this](std::string_view name) -> std::optional<std::string> {
          auto it = vars.find(name);
          if (it == vars.end()) return std::nullopt;
          return it->second;
        },
        .user_home = [this] { return db_home; },
    };
  }
};

TEST(SafeJoinTest, AcceptsAndRefuses) {
  const fs::path base = "/base";
  struct Row {
    std::string rel;
    std::optional<fs::path> want;
  };
  const std::vector<Row> rows = {
      {".", "/base"},
      {"Scripts/x.lua", "/base/Scripts/x.lua"},
      {"Scripts/./x.lua", "/base/Scripts/x.lua"},
      {"./a", "/base/a"},
      {"...", "/base/..."},
      {" a /b ", "/base/ a /b "},  // blanks are kept as written
      {"Effects/COM10", "/base/Effects/COM10"},
      {"console.lua", "/base/console.lua"},
      {"COM", "/base/COM"},
      {"com10", "/base/com10"},
      {"caf\xC3\xA9.lua", "/base/caf\xC3\xA9.lua"},
      {"", std::nullopt},
      {"./", std::nullopt},
      {"./.", std::nullopt},
      {"a//b", std::nullopt},
      {"a/", std::nullopt},
      {"/etc", std::nullopt},
      {"C:x", std::nullopt},
      {"a\\b", std::nullopt},
      {"..", std::nullopt},
      {"Scripts/../x", std::nullopt},
      {"Scripts/.. /x.lua", std::nullopt},
      {"x/ .. ", std::nullopt},
      {"x/\xC2\x85", std::nullopt},  // U+0085 is a C1 control
      {"x/\x7F", std::nullopt},
      {std::string("x/a\0b", 5), std::nullopt},
      {"x/a\tb", std::nullopt},
      {"Effects/COM1", std::nullopt},
      {"Effects/lpt9.txt", std::nullopt},
      {"LPT0", std::nullopt},
      {"con.txt", std::nullopt},
      {"Nul ", std::nullopt},
      {"COM1.", std::nullopt},
      {"CONIN$", std::nullopt},
      {"conout$.x", std::nullopt},
      {"clock$", std::nullopt},
      {"aux.tar.gz", std::nullopt},
      {"x/\xFF.lua", std::nullopt},  // not UTF-8
  };
  for (const auto& row : rows) {
    EXPECT_EQ(safe_join(base, row.rel), row.want) << "rel: " << row.rel;
  }
}

TEST(SafeJoinTest, ResultStaysBelowBase) {
  // Whatever is accepted starts with the base's components and adds names only.
  const fs::path base = "/r/base";
  for (std::string rel : {"a", "a/b/c", ". /x", "x. ", "...."}) {
    const auto joined = safe_join(base, rel);
    ASSERT_TRUE(joined) << rel;
    EXPECT_FALSE(has_link_component(base, *joined)) << rel;
    EXPECT_EQ(plain_components(*joined).size(), plain_components(base).size() + plain_components(rel).size());
  }
}

TEST(HasLinkComponentTest, WalksBelowBase) {
  lvkw_test::TempDir tmp;
  const fs::path base = tmp / "res";
  fs::create_directories(base / "Scripts" / "real");
  fs::create_directories(tmp / "elsewhere");
  fs::create_directory_symlink(tmp / "elsewhere", base / "Scripts" / "link");
  fs::create_symlink(tmp / "elsewhere" / "f", base / "Scripts" / "filelink");

  struct Row {
    fs::path path;
    bool want;
  };
  const std::vector<Row> rows = {
      {base / "Scripts" / "real" / "x.lua", false},
      {base / "Scripts" / "missing" / "deeper", false},
      {base, false},
      {base / "." / "Scripts", false},
      {base / "Scripts" / "link" / "x.lua", true},
      {base / "Scripts" / "filelink", true},  // the last component counts too
      {base / ".." / "x", true},
      {base / "Scripts" / ".." / "Scripts" / "real", true},
      {tmp / "elsewhere" / "x", false},  // not below base
      {tmp / "res2" / "x", false},       // a sibling with a longer name is not below base
  };
  for (const auto& row : rows) {
    EXPECT_EQ(has_link_component(base, row.path), row.want) << row.path;
  }
  // A link above the base is not its business.
  fs::create_directory_symlink(base, tmp / "res-link");
  EXPECT_FALSE(has_link_component(tmp / "res-link", tmp / "res-link" / "Scripts" / "real"));
}

TEST(ComponentsTest, DropDotsAndEmptyElements) {
  EXPECT_EQ(plain_components("/a/./b//c/"), (std::vector<fs::path>{"/", "a", "b", "c"}));
  EXPECT_EQ(plain_components("a/../b"), (std::vector<fs::path>{"a", "..", "b"}));
  EXPECT_EQ(last_name("/x/REAPER.app/"), fs::path("REAPER.app"));
  EXPECT_EQ(last_name("/x/y/."), fs::path("y"));
  EXPECT_EQ(last_name("/"), std::nullopt);
  EXPECT_EQ(last_name("x/.."), std::nullopt);
  EXPECT_EQ(last_name(""), std::nullopt);
}

TEST(ProjectDirTest, FollowsXdgRules) {
  struct Row {
    std::map<std::string, std::string, std::less<>> vars;
    std::optional<fs::path> db_home;
    fs::path data, cache;
  };
  const std::vector<Row> rows = {
      {{{"HOME", "/h"}}, std::nullopt, "/h/.local/share/lv-kestrelwarden", "/h/.cache/lv-kestrelwarden"},
      {{{"HOME", "/h"}, {"XDG_DATA_HOME", "/d"}, {"XDG_CACHE_HOME", "/c"}},
       std::nullopt,
       "/d/lv-kestrelwarden",
       "/c/lv-kestrelwarden"},
      // Relative XDG values are ignored.
      {{{"HOME", "/h"}, {"XDG_DATA_HOME", "d"}, {"XDG_CACHE_HOME", ""}},
       std::nullopt,
       "/h/.local/share/lv-kestrelwarden",
       "/h/.cache/lv-kestrelwarden"},
      // Empty HOME: the user database answers.
      {{{"HOME", ""}}, "/db", "/db/.local/share/lv-kestrelwarden", "/db/.cache/lv-kestrelwarden"},
  };
  for (const auto& row : rows) {
    FakeEnv env{row.vars, row.db_home};
    EXPECT_EQ(project_dir(false, env.source()), row.data);
    EXPECT_EQ(project_dir(true, env.source()), row.cache);
  }
}

TEST(ProjectDirTest, WithoutHomeTakesAFolderOfTheTemporaryFolderOnlyWhenItIsPrivate) {
  struct Row {
    std::string what;
    std::function<void(const fs::path&)> make;  // puts something at the folder's path
    int error;                                  // 0: accepted
  };
  auto folder = [](mode_t mode) {
    return [mode](const fs::path& dir) {
      fs::create_directory(dir);
      ::chmod(dir.c_str(), mode);
    };
  };
  std::vector<Row> rows = {
      {"missing", [](const fs::path&) {}, 0},
      {"private", folder(0700), 0},
      {"readable by others", folder(0755), 0},
      {"group-writable", folder(0770), EPERM},
      {"writable by all", folder(01777), EPERM},
      {"link to a private folder",
       [](const fs::path& dir) {
         fs::create_directory(dir.parent_path() / "real");
         ::chmod((dir.parent_path() / "real").c_str(), 0700);
         fs::create_directory_symlink("real", dir);
       },
       ELOOP},
      {"file", [](const fs::path& dir) { std::ofstream(dir).put('x'); }, ENOTDIR},
  };
  if (::geteuid() == 0) {
    rows.push_back({"someone else's",
                    [](const fs::path& dir) {
                      fs::create_directory(dir);
                      ::chmod(dir.c_str(), 0700);
                      ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
                    },
                    EPERM});
  }
  for (const auto& row : rows) {
    lvkw_test::TempDir tmp;
    const fs::path dir = tmp / "LV-Kestrelwarden";
    row.make(dir);
    // XDG variables do not count without a home folder.
    FakeEnv env{{{"XDG_DATA_HOME", "/d"}, {"TMPDIR", tmp.path().string()}}, std::nullopt};
    const auto data = project_dir(false, env.source());
    const auto cache = project_dir(true, env.source());
    if (row.error == 0) {
      EXPECT_EQ(data, dir) << row.what;
      EXPECT_EQ(cache, dir / "cache") << row.what;
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir))) << row.what;
      EXPECT_FALSE(fs::exists(dir / "cache")) << row.what;
      continue;
    }
    for (const auto& r : {data, cache}) {
      ASSERT_FALSE(r) << row.what;
      EXPECT_EQ(r.error().kind(), Error::Kind::Io) << row.what;
      EXPECT_EQ(r.error().text(), dir.string()) << row.what;
      EXPECT_EQ(r.error().os_error().value(), row.error) << row.what;
    }
  }
  // A folder it makes is private.
  lvkw_test::TempDir tmp;
  FakeEnv env{{{"TMPDIR", tmp.path().string()}}, std::nullopt};
  ASSERT_TRUE(project_dir(false, env.source()));
  struct stat st {};
  ASSERT_EQ(::lstat((tmp / "LV-Kestrelwarden").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(ProjectDirTest, WithoutHomeOrTmpdirNamesTheSystemTemporaryFolder) {
  const fs::path dir = "/tmp/LV-Kestrelwarden";
  std::error_code ec;
  const bool existed = fs::exists(fs::symlink_status(dir, ec));
  const auto r = project_dir(false, FakeEnv{}.source());
  // The folder may belong to someone else on this machine; either way the
  // answer is about /tmp/LV-Kestrelwarden.
  if (r) {
    EXPECT_EQ(*r, dir);
  } else {
    EXPECT_EQ(r.error().text(), dir.string());
  }
  if (!existed) fs::remove(dir, ec);
}

TEST(ProjectDirTest, ProcessEnvironmentUsesTestHome) {
  lvkw_test::TempDir tmp;
  EXPECT_EQ(manager_data_dir(), tmp / "home" / ".local/share" / "lv-kestrelwarden");
  EXPECT_EQ(manager_cache_dir(), tmp / "home" / ".cache" / "lv-kestrelwarden");
  EXPECT_FALSE(fs::exists(*manager_data_dir()));  // nothing is created
}

TEST(HomeDirTest, SourcesInOrder) {
  struct Row {
    std::map<std::string, std::string, std::less<>> vars;
    std::optional<fs::path> db_home;
    std::optional<fs::path> want;
  };
  const std::vector<Row> rows = {
      {{{"HOME", "/h"}, {"USERPROFILE", "/u"}}, "/db", "/h"},
      {{{"HOME", ""}, {"USERPROFILE", "/u"}}, "/db", "/u"},
      {{{"HOMEDRIVE", "C:"}, {"HOMEPATH", "\\Users\\x"}}, "/db", "C:\\Users\\x"},
      {{{"HOMEDRIVE", "C:"}, {"HOMEPATH", ""}}, "/db", "C:"},
      {{{"HOMEDRIVE", ""}, {"HOMEPATH", "\\x"}}, "/db", "/db"},
      {{{"HOMEDRIVE", "C:"}}, "/db", "/db"},
      {{}, std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    FakeEnv env{row.vars, row.db_home};
    EXPECT_EQ(home_dir(env.source()), row.want);
  }
}

TEST(DefaultDirsTest, PerPlatform) {
  FakeEnv env{{{"HOME", "/h"}, {"APPDATA", "C:\\AppData"}, {"ProgramFiles", "D:\\PF"}}, std::nullopt};
  const auto src = env.source();
  EXPECT_EQ(default_program_dir(Platform::LinuxX86_64, src), "/h/opt/REAPER");
  EXPECT_EQ(default_program_dir(Platform::Darwin64, src), "/Applications");
  EXPECT_EQ(default_program_dir(Platform::Win64, src), fs::path("D:\\PF") / "REAPER (x64)");
  EXPECT_EQ(default_resource_dir(Platform::LinuxAarch64, src), "/h/.config/REAPER");
  EXPECT_EQ(default_resource_dir(Platform::DarwinArm64, src), "/h/Library/Application Support/REAPER");
  EXPECT_EQ(default_resource_dir(Platform::WinArm64ec, src), fs::path("C:\\AppData") / "REAPER");

  env.vars = {{"ProgramW6432", "E:\\P"}, {"ProgramFiles", "D:\\PF"}, {"XDG_CONFIG_HOME", "/cfg"}};
  EXPECT_EQ(default_program_dir(Platform::Win64, src), fs::path("E:\\P") / "REAPER (x64)");
  EXPECT_EQ(default_resource_dir(Platform::Win64, src), std::nullopt);
  EXPECT_EQ(default_resource_dir(Platform::LinuxX86_64, src), "/cfg/REAPER");

  // No home anywhere.
  env.vars = {{"HOME", ""}};
  EXPECT_EQ(default_program_dir(Platform::LinuxX86_64, src), "/opt/REAPER");
  EXPECT_EQ(default_program_dir(Platform::Win64, src), fs::path("C:\\Program Files") / "REAPER (x64)");
  EXPECT_EQ(default_resource_dir(Platform::LinuxX86_64, src), std::nullopt);
  EXPECT_EQ(default_resource_dir(Platform::Darwin64, src), std::nullopt);
  env.vars["XDG_CONFIG_HOME"] = "relative";
  EXPECT_EQ(default_resource_dir(Platform::LinuxX86_64, src), std::nullopt);
  env.vars["XDG_CONFIG_HOME"] = "/cfg";
  EXPECT_EQ(default_resource_dir(Platform::LinuxX86_64, src), "/cfg/REAPER");
}

TEST(ProgramTest, PresenceAndPortability) {
  lvkw_test::TempDir tmp;
  const fs::path linux_dir = tmp / "linux";
  tmp.write("linux/reaper", "#!/bin/sh\n");
  tmp.write("iniOnly/reaper.ini", "");
  fs::create_directories(tmp / "dirNamedReaper" / "reaper");  // a folder is not the program
  tmp.write("mac/REAPER.app/Contents/MacOS/REAPER", "");
  tmp.write("mac/reaper.ini", "");
  tmp.write("win/reaper.exe", "");
  tmp.write("target/reaper", "");
  fs::create_directories(tmp / "linked");
  fs::create_symlink(tmp / "target" / "reaper", tmp / "linked" / "reaper");
  fs::create_directories(tmp / "dangling");
  fs::create_symlink(tmp / "nowhere", tmp / "dangling" / "reaper");

  EXPECT_EQ(reaper_executable("/p", Platform::Darwin64), "/p/REAPER.app/Contents/MacOS/REAPER");
  EXPECT_EQ(reaper_executable("/p", Platform::WinArm64ec), "/p/reaper.exe");
  EXPECT_EQ(reaper_executable("/p", Platform::LinuxArmv7l), "/p/reaper");

  struct Row {
    fs::path dir;
    Platform platform;
    bool present, portable;
  };
  const std::vector<Row> rows = {
      {linux_dir, Platform::LinuxX86_64, true, false},
      {tmp / "iniOnly", Platform::LinuxX86_64, false, false},
      {tmp / "dirNamedReaper", Platform::LinuxX86_64, false, false},
      {tmp / "missing", Platform::LinuxX86_64, false, false},
      {tmp / "linked", Platform::LinuxX86_64, true, false},
      {tmp / "dangling", Platform::LinuxX86_64, false, false},
      {tmp / "mac", Platform::Darwin64, true, true},
      {tmp / "mac" / "REAPER.app", Platform::DarwinArm64, true, true},  // the bundle itself, ini beside it
      {tmp / "mac" / "REAPER.app/", Platform::DarwinArm64, true, true},
      {tmp / "mac", Platform::LinuxX86_64, false, false},
      {tmp / "win", Platform::Win64, true, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(program_present(row.dir, row.platform), row.present) << row.dir;
    EXPECT_EQ(is_portable_dir(row.dir, row.platform), row.portable) << row.dir;
  }
  tmp.write("linux/reaper.ini", "");
  EXPECT_TRUE(is_portable_dir(linux_dir, Platform::LinuxX86_64));
  fs::remove(linux_dir / "reaper.ini");
  fs::create_directories(linux_dir / "reaper.ini");
  EXPECT_FALSE(is_portable_dir(linux_dir, Platform::LinuxX86_64));
}

TEST(AppImageEnvTest, Fixes) {
  using Vars = std::map<std::string, std::string, std::less<>>;
  struct Row {
    Vars vars;
    std::vector<EnvFix> want;
  };
  const Vars image = {{"APPDIR", "/tmp/.mount_x/"}, {"APPIMAGE", "/home/u/app.AppImage"}};
  auto with = [&](Vars extra) {
    Vars v = image;
    v.insert(extra.begin(), extra.end());
    return v;
  };
  const std::vector<Row> rows = {
      // Not an AppImage.
      {{{"LD_LIBRARY_PATH", "/tmp/.mount_x/usr/lib"}}, {}},
      {{{"APPDIR", "/tmp/.mount_x"}, {"PATH", "/tmp/.mount_x/bin"}}, {}},
      {{{"APPDIR", ""}, {"APPIMAGE", "/a"}, {"PATH", "/x"}}, {}},
      // APPDIR "/" names no image folder: nothing is stripped from PATH.
      {{{"APPDIR", "/"}, {"APPIMAGE", "/a"}, {"PATH", "/usr/bin:/bin"}}, {}},
      {with({{"LD_LIBRARY_PATH", "/tmp/.mount_x/usr/lib::/usr/lib"}}),
       {{"LD_LIBRARY_PATH", "/usr/lib"}, {"APPDIR", std::nullopt}, {"APPIMAGE", std::nullopt}}},
      // Nothing under APPDIR: left alone, empty entries included.
      {with({{"PATH", "/usr/bin::/bin"}, {"ARGV0", "app"}, {"OWD", "/w"}}),
       {{"APPDIR", std::nullopt}, {"APPIMAGE", std::nullopt}, {"ARGV0", std::nullopt}, {"OWD", std::nullopt}}},
      // Plain text prefix: .mount_xy counts as inside .mount_x.
      {with({{"PATH", "/tmp/.mount_xy/lib"}, {"PYTHONHOME", "/tmp/.mount_x/py"}, {"LD_PRELOAD", "/tmp/.mount_x/a:/b"}}),
       {{"LD_PRELOAD", "/b"},
        {"PATH", std::nullopt},
        {"PYTHONHOME", std::nullopt},
        {"APPDIR", std::nullopt},
        {"APPIMAGE", std::nullopt}}},
      // A value that is not text counts as unset.
      {with({{"PATH", "/tmp/.mount_x/\xFF"}}), {{"APPDIR", std::nullopt}, {"APPIMAGE", std::nullopt}}},
  };
  for (const auto& row : rows) {
    FakeEnv env{row.vars, std::nullopt};
    EXPECT_EQ(appimage_env_fixes(env.source().var), row.want);
  }
}

TEST(AppImageEnvTest, SanitizeChildEnvironment) {
  ChildEnv env = {{"PATH", "/tmp/.mount_q/bin:/usr/bin"}, {"APPDIR", "/tmp/.mount_q"}, {"KEEP", "1"}};
  apply_env_fixes(env, {{"PATH", "/usr/bin"}, {"APPDIR", std::nullopt}, {"NEW", "v"}});
  EXPECT_EQ(env, (ChildEnv{{"PATH", "/usr/bin"}, {"KEEP", "1"}, {"NEW", "v"}}));

  // With this process's own environment.
  setenv("APPDIR", "/tmp/.mount_q", 1);
  setenv("APPIMAGE", "/tmp/q.AppImage", 1);
  setenv("GTK_PATH", "/tmp/.mount_q/gtk", 1);
  ChildEnv child = current_env();
  ASSERT_EQ(child.at("GTK_PATH"), "/tmp/.mount_q/gtk");
  sanitize_child_env(child);
  unsetenv("APPDIR");
  unsetenv("APPIMAGE");
  unsetenv("GTK_PATH");
  EXPECT_FALSE(child.contains("GTK_PATH"));
  EXPECT_FALSE(child.contains("APPDIR"));
  EXPECT_FALSE(child.contains("APPIMAGE"));
  EXPECT_TRUE(child.contains("HOME"));
  ChildEnv plain = current_env();
  const ChildEnv before = plain;
  sanitize_child_env(plain);
  EXPECT_EQ(plain, before);
}

}  // namespace
}  // namespace lvkw_core::paths
