#include "core/detect/detect.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <map>

#include "core/util/hash.hpp"
#include "core/util/unique_fd.hpp"
#include "core/util/utf8.hpp"
#include "tests/support/fake_reaper.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_core::detect {
namespace {

namespace fs = std::filesystem;
using lvkw_test::FakeReaperSpec;
using lvkw_test::make_fake_reaper;
using lvkw_test::write_file;
using model::InstallKind;

// HOME only, or nothing at all: no user-database fallback, so the answers do
// not depend on the machine.
paths::EnvSource env_with_home(std::optional<fs::path> home) {
  return paths::EnvSource{
      .var = [home](std::string_view name) -> std::optional<std::string> {
        if (name == "HOME" && home) return home->string();
        return std::nullopt;
      },
      .user_home = [] { return std::optional<fs::path>(); },
  };
}

std::string expected_id(const fs::path& dir) {
  return "p-" + util::hash::sha256_hex(fs::canonical(dir).string()).substr(0, 12);
}

std::optional<std::string> raw(const std::optional<Version>& v) {
  if (!v) return std::nullopt;
  return v->raw;
}

// ---- find_installs ---------------------------------------------------------

TEST(FindInstallsTest, StandardCandidates) {
  const auto c = standard_candidates(env_with_home("/h"));
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].dir, "/h/opt/REAPER");
  EXPECT_EQ(c[1].dir, "/opt/REAPER");
  EXPECT_EQ(c[2].dir, "/h/.local/bin");
  EXPECT_FALSE(c[0].launcher || c[1].launcher);
  EXPECT_TRUE(c[2].launcher);
  const auto none = standard_candidates(env_with_home(std::nullopt));
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].dir, "/opt/REAPER");
}

TEST(FindInstallsTest, OverriddenCandidatesReplaceTheStandardList) {
  lvkw_test::TempDir tmp;
  const fs::path inside = tmp / "inside" / "REAPER";
  make_fake_reaper(inside);
  make_fake_reaper(tmp / "home" / "opt" / "REAPER");  // a standard place, but not in the list
  struct Reset {
    ~Reset() { override_standard_candidates(std::nullopt); }
  } reset;

  override_standard_candidates(std::vector<Candidate>{{tmp / "empty", false}});
  EXPECT_TRUE(find_installs().empty());
  const auto listed = standard_candidates(env_with_home("/h"));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].dir, tmp / "empty");

  override_standard_candidates(std::vector<Candidate>{{tmp / "empty", false}, {inside, false}});
  const auto found = find_installs();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].program_dir, inside);

  override_standard_candidates(std::nullopt);
  EXPECT_EQ(standard_candidates(env_with_home("/h")).size(), 3u);
}

TEST(FindInstallsTest, FirstCandidateWinsAndNeedsResourceFolder) {
  lvkw_test::TempDir tmp;
  const fs::path home = tmp / "home";
  const auto env = env_with_home(home);
  const std::vector<Candidate> candidates = {
      {home / "opt" / "REAPER", false}, {tmp / "sys-opt" / "REAPER", false}, {home / ".local" / "bin", true}};

  EXPECT_TRUE(find_installs(candidates, env).empty());

  make_fake_reaper(tmp / "sys-opt" / "REAPER", {.resource_dir = tmp / "res"});
  auto found = find_installs(candidates, env);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].program_dir, tmp / "sys-opt" / "REAPER");

  make_fake_reaper(home / "opt" / "REAPER", {.resource_dir = tmp / "res"});
  found = find_installs(candidates, env);
  ASSERT_EQ(found.size(), 1u);
  const Install want{
      .id = "standard",
      .label = "REAPER",
      .kind = InstallKind::Standard,
      .platform = model::kHostPlatform,
      .program_dir = home / "opt" / "REAPER",
      .resource_dir = home / ".config" / "REAPER",
  };
  EXPECT_EQ(found[0].id, want.id);
  EXPECT_EQ(found[0].label, want.label);
  EXPECT_EQ(found[0].kind, want.kind);
  EXPECT_EQ(found[0].platform, want.platform);
  EXPECT_EQ(found[0].program_dir, want.program_dir);
  EXPECT_EQ(found[0].resource_dir, want.resource_dir);

  // A program but no default resource folder: nothing rather than an
  // installation without resources.
  EXPECT_TRUE(find_installs(candidates, env_with_home(std::nullopt)).empty());
}

TEST(FindInstallsTest, LocalBinFollowsLauncherLink) {
  lvkw_test::TempDir tmp;
  const fs::path home = tmp / "home";
  const fs::path bin = home / ".local" / "bin";
  const auto env = env_with_home(home);
  const std::vector<Candidate> candidates = {{bin, true}};
  make_fake_reaper(tmp / "apps" / "REAPER", {.resource_dir = tmp / "res"});
  write_file(tmp / "apps" / "other" / "reaper-7", "");
  fs::create_directories(bin);
  fs::create_directory_symlink(tmp / "apps", tmp / "apps-link");

  struct Row {
    std::string what;
    fs::path link_to;  // empty: a plain file in bin
    fs::path want;
  };
  const std::vector<Row> rows = {
      {"link to the program", tmp / "apps" / "REAPER" / "reaper", fs::canonical(tmp / "apps" / "REAPER")},
      {"link through a linked folder", tmp / "apps-link" / "REAPER" / "reaper", fs::canonical(tmp / "apps" / "REAPER")},
      {"link to a file of another name", tmp / "apps" / "other" / "reaper-7", bin},
      {"a plain file", "", bin},
  };
  for (const auto& row : rows) {
    fs::remove(bin / "reaper");
    if (row.link_to.empty()) {
      write_file(bin / "reaper", "#!/bin/sh\n");
    } else {
      fs::create_symlink(row.link_to, bin / "reaper");
    }
    const auto found = find_installs(candidates, env);
    ASSERT_EQ(found.size(), 1u) << row.what;
    EXPECT_EQ(found[0].program_dir, row.want) << row.what;
    EXPECT_EQ(found[0].id, "standard");
  }
  // A chain of links ends at the real program.
  fs::remove(bin / "reaper");
  fs::create_symlink(tmp / "apps" / "REAPER" / "reaper", tmp / "hop");
  fs::create_symlink(tmp / "hop", bin / "reaper");
  EXPECT_EQ(find_installs(candidates, env).at(0).program_dir, fs::canonical(tmp / "apps" / "REAPER"));
  // A dangling link holds no program.
  fs::remove(bin / "reaper");
  fs::create_symlink(tmp / "gone" / "reaper", bin / "reaper");
  EXPECT_TRUE(find_installs(candidates, env).empty());
}

// ---- install_from_dir -------------------------------------------------------

TEST(InstallFromDirTest, PortableAndStandard) {
  lvkw_test::TempDir tmp;
  const auto portable = make_fake_reaper(tmp / "Portable REAPER", {.portable = true});
  auto inst = install_from_dir(portable.program_dir);
  ASSERT_TRUE(inst);
  EXPECT_EQ(inst->kind, InstallKind::Portable);
  EXPECT_EQ(inst->resource_dir, portable.program_dir);
  EXPECT_EQ(inst->program_dir, portable.program_dir);
  EXPECT_EQ(inst->label, "Portable REAPER");
  EXPECT_EQ(inst->id, expected_id(portable.program_dir));
  EXPECT_EQ(inst->platform, model::kHostPlatform);

  const auto standard = make_fake_reaper(tmp / "std");
  inst = install_from_dir(standard.program_dir);
  ASSERT_TRUE(inst);
  EXPECT_EQ(inst->kind, InstallKind::Standard);
  EXPECT_EQ(inst->resource_dir, tmp / "home" / ".config" / "REAPER");
  EXPECT_EQ(inst->label, "std");

  // Standard without a default resource folder, and folders without REAPER.
  EXPECT_FALSE(install_from_dir(standard.program_dir, env_with_home(std::nullopt)));
  EXPECT_TRUE(install_from_dir(portable.program_dir, env_with_home(std::nullopt)));
  write_file(tmp / "iniOnly" / "reaper.ini", "");
  EXPECT_FALSE(install_from_dir(tmp / "iniOnly"));
  EXPECT_FALSE(install_from_dir(tmp / "missing"));
}

TEST(InstallFromDirTest, SameFolderSameIdHoweverTyped) {
  lvkw_test::TempDir tmp;
  const auto r = make_fake_reaper(tmp / "R", {.portable = true});
  fs::create_directory_symlink(r.program_dir, tmp / "R-link");
  const std::string id = expected_id(r.program_dir);
  for (const fs::path& typed : {r.program_dir, fs::path(r.program_dir.string() + "/"), tmp / "." / "R",
                                tmp / "R-link", tmp / "x" / ".." / "R"}) {
    fs::create_directories(tmp / "x");
    const auto inst = install_from_dir(typed);
    ASSERT_TRUE(inst) << typed;
    EXPECT_EQ(inst->id, id) << typed;
    EXPECT_EQ(inst->program_dir, typed);
  }
  EXPECT_EQ(id.size(), 14u);
}

// A folder gets one id however it is typed, and a folder that does not exist
// yet gets the id it will have once REAPER is installed into it.
TEST(FolderInstallIdTest, SameIdBeforeAndAfterTheFolderExists) {
  lvkw_test::TempDir tmp;
  const auto hashed = [](std::string_view text) { return "p-" + util::hash::sha256_hex(text).substr(0, 12); };
  fs::create_directories(tmp / "real");
  fs::create_directory_symlink(tmp / "real", tmp / "link");
  const fs::path canonical_root = fs::canonical(tmp.path());
  const std::string want = hashed((canonical_root / "real" / "new" / "sub").string());

  const fs::path saved_cwd = fs::current_path();
  fs::current_path(tmp / "real");
  const std::vector<fs::path> typed = {
      tmp / "link" / "new" / "sub", tmp / "link" / "new" / "sub" / "", fs::path((tmp / "link").string() + "/./new//sub"),
      tmp / "real" / "new" / "sub", "new/sub", "./new/sub/",
  };
  for (const fs::path& p : typed) EXPECT_EQ(folder_install_id(p), want) << p << " missing";
  const auto r = make_fake_reaper(tmp / "link" / "new" / "sub", {.portable = true});
  for (const fs::path& p : typed) EXPECT_EQ(folder_install_id(p), want) << p << " created";
  const auto inst = install_from_dir(tmp / "link" / "new" / "sub" / "");
  fs::current_path(saved_cwd);
  ASSERT_TRUE(inst);
  EXPECT_EQ(inst->id, want);
  EXPECT_EQ(inst->program_dir, r.program_dir / "");

  // A ".." below the existing part cannot be resolved: the absolute form.
  EXPECT_EQ(folder_install_id(tmp / "link" / "missing" / ".." / "x"),
            hashed((tmp / "link" / "missing" / ".." / "x").string()));
  EXPECT_EQ(folder_install_id(""), hashed(""));
}

TEST(InstallFromDirTest, BundleFolderStandsForItsParent) {
  lvkw_test::TempDir tmp;
  make_fake_reaper(tmp / "Apps" / "REAPER.app", {.portable = true});
  auto inst = install_from_dir(tmp / "Apps" / "REAPER.app");
  ASSERT_TRUE(inst);
  EXPECT_EQ(inst->program_dir, tmp / "Apps");
  EXPECT_EQ(inst->label, "Apps");
  EXPECT_EQ(inst->kind, InstallKind::Standard);  // no program and reaper.ini in the parent itself

  make_fake_reaper(tmp / "REAPER.app" / "REAPER.app");
  inst = install_from_dir(tmp / "REAPER.app" / "REAPER.app" / "");
  ASSERT_TRUE(inst);
  EXPECT_EQ(inst->program_dir, tmp / "REAPER.app");
  EXPECT_EQ(inst->label, "REAPER");
}

TEST(InstallFromDirTest, LabelFallsBackForNamesThatAreNotText) {
  lvkw_test::TempDir tmp;
  const auto r = make_fake_reaper(tmp / "bad\xFFname", {.portable = true});
  const auto inst = install_from_dir(r.program_dir);
  ASSERT_TRUE(inst);
  EXPECT_EQ(inst->label, "REAPER");
  EXPECT_EQ(inst->id,
            "p-" + util::hash::sha256_hex(util::utf8::lossy(fs::canonical(r.program_dir).native())).substr(0, 12));
}

TEST(StripVerbatimTest, Prefixes) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {R"(\\?\C:\REAPER)", R"(C:\REAPER)"},
      {R"(\\?\UNC\server\share)", R"(\\server\share)"},
      {R"(\\server\share)", R"(\\server\share)"},
      {"/opt/REAPER", "/opt/REAPER"},
  };
  for (const auto& [in, want] : rows) EXPECT_EQ(strip_verbatim(in).native(), want) << in;
}

// ---- versions -----------------------------------------------------------------

TEST(VersionInLineTest, Table) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
      {"v7.28 - January 2025", "7.28"},
      {"REAPER 7.0rc3 released", "7.0rc3"},
      {"7.1.2-beta.1+x", "7.1.2-beta.1"},
      {"version 6.83dev0612", "6.83dev0612"},
      {"(7.28)", "7.28"},
      {"V7.28", "7.28"},
      {"x7.28", std::nullopt},
      {"17.28", "17.28"},
      {"a.7.28", std::nullopt},
      {"build 7", std::nullopt},
      {"7.", std::nullopt},
      {"", std::nullopt},
      {"\xFF" "7.28", "7.28"},
      {"caf\xC3\xA9 7.1", "7.1"},
  };
  for (const auto& [line, want] : rows) EXPECT_EQ(raw(version_in_line(line)), want) << line;
}

TEST(VersionFromLooseTest, RetriesWithoutBlanksAndCommas) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
      {"7, 28", "7.28"},
      {"Version: 7,28", "7.28"},
      {"Version 7,28", std::nullopt},  // cleaned "Version7.28": a letter glued to the 7
      {"7 . 28", "7.28"},
      {"\xC2\xA0" "7,\xE2\x80\x83" "28", "7.28"},  // NBSP and EM SPACE are white space
      {"7.28", "7.28"},
      {"build 7", std::nullopt},
      {"  nothing here  ", std::nullopt},
  };
  for (const auto& [line, want] : rows) EXPECT_EQ(raw(version_from_loose(line)), want) << line;
}

TEST(ParseWhatsnewTest, FirstLineWithAVersion) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
      {"REAPER\nchanges:\nv7.28 - January 8 2025\n+ 7.27\n", "7.28"},
      {"title\r\n7, 27\r\nv7.28\r\n", "7.27"},
      {"no\nversion\nhere\n", std::nullopt},
      {"last line 7.1", "7.1"},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : rows) EXPECT_EQ(raw(parse_whatsnew(text)), want) << text;
}

TEST(ParseInfoPlistTest, ShortVersionString) {
  const std::string plist =
      "<dict>\n<key>CFBundleVersion</key><string>9.9</string>\n"
      "  <key> CFBundleShortVersionString </key>\n\t<string> 7.28 </string>\n</dict>";
  EXPECT_EQ(raw(parse_info_plist(plist)), "7.28");
  EXPECT_EQ(raw(parse_info_plist("<key>CFBundleShortVersionString</key><string>7,28</string>")), "7.28");
  EXPECT_EQ(parse_info_plist("<key>CFBundleVersion</key><string>7.28</string>"), std::nullopt);
}

TEST(ReaperVersionTest, ReadsWhatsnewSafely) {
  lvkw_test::TempDir tmp;
  const fs::path dir = tmp / "R";
  fs::create_directories(dir);
  const auto host = model::Platform::LinuxX86_64;

  EXPECT_EQ(reaper_version(dir, host), std::nullopt);

  write_file(dir / "whatsnew.txt", "REAPER whatsnew\r\n\r\nv7.28 - Jan 2025\r\n");
  auto v = reaper_version(dir, host);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->first.raw, "7.28");
  EXPECT_EQ(v->second, "whatsnew");

  // Not UTF-8: skipped.
  write_file(dir / "whatsnew.txt", "caf\xE9\nv7.28\n");
  EXPECT_EQ(reaper_version(dir, host), std::nullopt);

  // A FIFO must not block the reader.
  fs::remove(dir / "whatsnew.txt");
  ASSERT_EQ(::mkfifo((dir / "whatsnew.txt").c_str(), 0600), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(reaper_version(dir, host), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  fs::remove(dir / "whatsnew.txt");

  // A folder in its place.
  fs::create_directories(dir / "whatsnew.txt");
  EXPECT_EQ(reaper_version(dir, host), std::nullopt);
}

TEST(ReaperVersionTest, HugeWhatsnewIsReadUpToTheLastWholeLineInsideTheLimit) {
  lvkw_test::TempDir tmp;
  const fs::path dir = tmp / "R";
  const auto host = model::Platform::LinuxX86_64;
  // Filler lines without a version up to 3 bytes before the limit, then a
  // version line that crosses it: cut off, so no version.
  std::string filler;
  const std::string line(1023, '-');
  while (filler.size() + 1024 <= kWhatsnewLimit - 3) filler += line + "\n";
  filler += std::string(kWhatsnewLimit - 3 - filler.size() - 1, '-') + "\n";
  ASSERT_EQ(filler.size(), kWhatsnewLimit - 3);
  write_file(dir / "whatsnew.txt", filler + "v7.28\n" + "more\n");
  EXPECT_EQ(reaper_version(dir, host), std::nullopt);
  // A version early in a huge file is found.
  write_file(dir / "whatsnew.txt", "v7.29\n" + filler + "filler that crosses the limit\n");
  const auto v = reaper_version(dir, host);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->first.raw, "7.29");
}

TEST(ReaperVersionTest, MacPlistThenWhatsnew) {
  lvkw_test::TempDir tmp;
  const fs::path dir = tmp / "Apps";
  const auto mac = model::Platform::DarwinArm64;
  write_file(dir / "REAPER.app" / "Contents" / "Resources" / "whatsnew.txt", "v7.20\n");
  auto v = reaper_version(dir, mac);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->first.raw, "7.20");
  EXPECT_EQ(v->second, "whatsnew");
  // Linux looks only at program_dir/whatsnew.txt.
  EXPECT_EQ(reaper_version(dir, model::Platform::LinuxX86_64), std::nullopt);

  write_file(dir / "REAPER.app" / "Contents" / "Info.plist",
             "<key>CFBundleShortVersionString</key>\n<string>7.28</string>");
  for (const fs::path& given : {dir, dir / "REAPER.app"}) {
    v = reaper_version(given, mac);
    ASSERT_TRUE(v) << given;
    EXPECT_EQ(v->first.raw, "7.28");
    EXPECT_EQ(v->second, "info-plist");
  }
}

TEST(HeaderVersionTest, AgreeingHeadersOnly) {
  lvkw_test::TempDir tmp;
  const fs::path res = tmp / "res";
  write_file(res / "Scripts/a.lua", "-- @description A\n-- @version 1.2\n");
  write_file(res / "Effects/b.jsfx", "desc: B\n// @version 1.2\n");
  write_file(res / "Scripts/c.lua", "-- no header here\n");
  write_file(res / "Scripts/d.eel", "// @version 1.2.0\n");
  write_file(res / "Scripts/beta.py", "# @version 1.0 beta\n");
  write_file(res / "Scripts/v.lua", "-- @version v2.0\n");
  write_file(res / "Scripts/crlf.lua", "--[[\r\n-- @version\t3.1\r\n]]\r\n");
  write_file(res / "Scripts/late.lua", std::string(8192, ' ') + "\n-- @version 9.9\n");
  write_file(res / "Scripts/junk.lua", "\xFF\xFE-- x\n--@version 4.0\n");
  write_file(res / "Scripts/readme.txt", "-- @version 5.0\n");
  write_file(res / "Scripts/UPPER.LUA", "-- @version 6.0\n");
  fs::create_directories(res / "Scripts/dir.lua");
  ASSERT_EQ(::mkfifo((res / "Scripts/fifo.lua").c_str(), 0600), 0);

  using Targets = std::vector<std::string>;
  const std::vector<std::pair<Targets, std::optional<std::string>>> rows = {
      {{"Scripts/a.lua", "Effects/b.jsfx", "Scripts/c.lua"}, "1.2"},
      {{"Scripts/a.lua", "Scripts/d.eel"}, std::nullopt},  // same version, different text
      {{"Scripts/beta.py"}, "1.0"},
      {{"Scripts/v.lua"}, std::nullopt},                   // starts with a letter: ignored
      {{"Scripts/v.lua", "Scripts/a.lua"}, "1.2"},
      {{"Scripts/crlf.lua"}, "3.1"},
      {{"Scripts/late.lua"}, std::nullopt},                // beyond the first 8192 bytes
      {{"Scripts/junk.lua"}, "4.0"},
      {{"Scripts/readme.txt"}, std::nullopt},
      {{"Scripts/UPPER.LUA"}, "6.0"},
      {{"Scripts/../Scripts/a.lua", "Scripts/missing.lua", "Scripts/dir.lua", "Scripts/fifo.lua"}, std::nullopt},
      {{"Scripts/fifo.lua", "Scripts/a.lua"}, "1.2"},
      {{}, std::nullopt},
  };
  const util::UniqueFd fd(::open(res.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  for (const auto& [targets, want] : rows) {
    EXPECT_EQ(raw(header_version(res, targets)), want) << ::testing::PrintToString(targets);
    EXPECT_EQ(raw(header_version_under(fd.get(), targets)), want) << ::testing::PrintToString(targets);
  }
}

TEST(ExistingTargetsTest, KeepsOrderDropsMissingAndRefused) {
  lvkw_test::TempDir tmp;
  const fs::path res = tmp / "res";
  write_file(res / "Scripts/a.lua", "");
  write_file(res / "b.txt", "");
  fs::create_directories(res / "Data" / "folder");
  fs::create_symlink(res / "b.txt", res / "link");
  fs::create_symlink(res / "gone", res / "dangling");
  const std::vector<std::string> targets = {"b.txt",  "Scripts/missing.lua", "Scripts/a.lua", "Scripts/../b.txt",
                                            "Data/folder", "link", "dangling", "/etc/passwd"};
  const std::vector<std::string> want = {"b.txt", "Scripts/a.lua", "Data/folder", "link"};
  EXPECT_EQ(existing_targets(res, targets), want);
  const util::UniqueFd fd(::open(res.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  EXPECT_EQ(existing_targets_under(fd.get(), targets), want);
}

// Many targets in one folder are answered from one read of the folder; the
// answer must be the one a status call per target gives: links followed,
// entries of any type, folders that are missing or are files.
TEST(ExistingTargetsTest, FolderReadAtOnceAgreesWithStatusCalls) {
  lvkw_test::TempDir tmp;
  const fs::path res = tmp / "res";
  std::vector<std::string> targets;
  std::vector<std::string> want;
  const auto add = [&](const std::string& target, bool exists) {
    targets.push_back(target);
    if (exists) want.push_back(target);
  };
  for (int i = 0; i < 10; ++i) {
    const std::string name = "Data/Grooves/g" + std::to_string(i) + ".rgt";
    if (i % 3 != 0) write_file(res / name, "");
    add(name, i % 3 != 0);
  }
  fs::create_directories(res / "Data/Grooves/sub");
  fs::create_symlink(res / "Data/Grooves/g1.rgt", res / "Data/Grooves/link");
  fs::create_symlink(res / "gone", res / "Data/Grooves/dangling");
  fs::create_directory_symlink(res / "Data/Grooves", res / "Data/Alias");
  write_file(res / "Data/file", "");
  add("Data/Grooves/sub", true);
  add("Data/Grooves/link", true);
  add("Data/Grooves/dangling", false);
  add("Data/Grooves/./g2.rgt", true);
  add("Data/Grooves/../Grooves/g2.rgt", false);  // refused
  add("Data/Grooves", true);
  for (int i = 0; i < 9; ++i) add("Data/Alias/g" + std::to_string(i) + ".rgt", i % 3 != 0);
  for (int i = 0; i < 9; ++i) add("Data/Missing/m" + std::to_string(i), false);
  for (int i = 0; i < 9; ++i) add("Data/file/f" + std::to_string(i), false);
  for (int i = 0; i < 9; ++i) add(i == 4 ? "." : "top" + std::to_string(i), i == 4);

  EXPECT_EQ(existing_targets(res, targets), want);
  const util::UniqueFd fd(::open(res.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  EXPECT_EQ(existing_targets_under(fd.get(), targets), want);
}

}  // namespace
}  // namespace lvkw_core::detect
