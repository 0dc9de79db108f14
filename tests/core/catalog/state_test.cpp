/*
 * Checks how a catalog component is matched to what a resource folder holds, and how that match
 * becomes a status row. The early tests pin the small pieces: registry keys, entry matching,
 * expected files and the missing-file check. The later ones run the whole path, where
 * InstallCtx::load reads an install, installed_info_ctx turns it into an InstalledState, and the
 * parts of that state go into make_row. Most tests walk a table of cases and compare each with its
 * expected result. Tests that read a folder build it under a TempDir and fill it before the
 * install is loaded.
 */
#include "core/catalog/state.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/catalog/catalog.hpp"
#include "core/repos.hpp"
#include "tests/support/components.hpp"
#include "tests/support/fake_reaper.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_core::catalog {
namespace {

namespace fs = std::filesystem;
using lvkw_test::install_at;
using lvkw_test::register_entries;
using lvkw_test::maker_index;
using lvkw_test::package;
using lvkw_test::reateam_index;
using lvkw_test::reg_spec;
using lvkw_test::release;
using lvkw_test::third_party_index;
using lvkw_test::write_file;
using model::ComponentKind;
using model::Status;

// Folds the state into the same text the row shows, so one expected value serves both: nullopt
// when nothing is installed, "?" when something is installed without a known version, otherwise
// the raw version.
std::optional<std::string> installed_text(const InstalledState& s) {
  if (!s.installed) return std::nullopt;
  return s.installed->version ? s.installed->version->raw : "?";
}

// ---- registry keys ---------------------------------------------------------

TEST(RegistryKeyTest, Table) {
  Catalog catalog;
  // Deliberately different from repos::kLumivesterRepoName, so the table shows which name was
  // used. A "pkg:" id with a ReaperPage source takes "Maker Remote" from the catalog, while one
  // from maker_index() takes the built-in name carried by its index.
  catalog.lumivester_remote = "Maker Remote";
  struct Case {
    std::string id;
    model::SourceRef source;
    std::optional<std::string> category;
    std::optional<RegKey> expected;
  };
  // The prefix decides the kind of key and is case-sensitive, so "EXT:foo.ext" has none, and
  // neither has a bare "ext". For "pkg:Idx/Cat/Sub/a b.lua" with category "Cat/Sub" the package is
  // "a b.lua"; with no slash, as in "pkg:plain", the whole id including its prefix becomes the
  // package. An index source supplies its own name as remote, and an extension from another Github
  // project falls back to "ReaTeam Extensions". ReaPack has a fixed key that drops even the
  // category "Odd".
  const std::vector<Case> cases = {
      {"ext:reapack", model::Github{"cfillion/reapack"}, "Odd", RegKey{"ReaPack", "", "ReaPack.ext"}},
      {"ext", reateam_index(), std::nullopt, std::nullopt},
      {"", reateam_index(), std::nullopt, std::nullopt},
      {"reaper", model::ReaperPage{}, std::nullopt, std::nullopt},
      {"EXT:foo.ext", reateam_index(), std::nullopt, std::nullopt},
      {"ext:foo.ext", reateam_index(), "Extensions", RegKey{"ReaTeam Extensions", "Extensions", "foo.ext"}},
      {"ext:foo.ext", third_party_index("Mine"), std::nullopt, RegKey{"Mine", "", "foo.ext"}},
      {"ext:foo.ext", model::Github{"a/b"}, std::nullopt, RegKey{"ReaTeam Extensions", "", "foo.ext"}},
      {"pkg:Idx/Cat/Sub/a b.lua", third_party_index("Idx"), "Cat/Sub", RegKey{"Idx", "Cat/Sub", "a b.lua"}},
      {"pkg:X/Cat/a.lua", model::ReaperPage{}, "Cat", RegKey{"Maker Remote", "Cat", "a.lua"}},
      {"pkg:plain", maker_index(), std::nullopt, RegKey{std::string(repos::kLumivesterRepoName), "", "pkg:plain"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // The other fields keep their defaults, so a key may depend on nothing but id, source and
    // category.
    model::Component comp;
    comp.id = c.id;
    comp.source = c.source;
    comp.category = c.category;
    EXPECT_EQ(registry_key(catalog, comp), c.expected);
  }
}

TEST(EntryMatchesTest, ReaPackIgnoresTheCategoryOthersCompareAllThreeExactly) {
  Catalog catalog;
  // No releases are given, because matching a registry entry works on the key and not on what is
  // online.
  auto reapack = package("ext:reapack", model::Github{"cfillion/reapack"}, {});
  auto ext = package("ext:foo.ext", reateam_index(), {});
  ext.category = "Extensions";
  struct Case {
    const model::Component* component;
    std::string remote, category, pkg;
    bool expected;
  };
  // Letter case counts in each part: "reapack", "reapack.ext" and "extensions" all fail. An empty
  // category is a value like any other and not a wildcard, so the last but one row fails against
  // "Extensions".
  const std::vector<Case> cases = {
      {&reapack, "ReaPack", "anything", "ReaPack.ext", true},
      {&reapack, "reapack", "", "ReaPack.ext", false},
      {&reapack, "ReaPack", "", "reapack.ext", false},
      {&ext, "ReaTeam Extensions", "Extensions", "foo.ext", true},
      {&ext, "ReaTeam Extensions", "extensions", "foo.ext", false},
      {&ext, "ReaTeam Extensions", "", "foo.ext", false},
      {&ext, "Other", "Extensions", "foo.ext", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remote + "|" + c.category + "|" + c.pkg);
    registry::RegEntry e;
    e.remote = c.remote;
    e.category = c.category;
    e.package = c.pkg;
    EXPECT_EQ(entry_matches(catalog, *c.component, e), c.expected);
  }
}

// ---- files -------------------------------------------------------------------

TEST(ExpectedFilesTest, AppendsTheInstallSideReleaseTargetsNotListedYet) {
  struct Case {
    std::string name;
    std::vector<model::Release> releases;
    std::vector<std::string> files;
    std::vector<std::string> expected;
  };
  // In "newest stable" 3.0pre is passed over and 2.0 supplies a, a blank, b and b. The list
  // already has a, the blank is dropped and b is added once, giving a, x, b. Duplicates already in
  // the given list stay, as "a", "a" shows. With nothing but pre-releases the newest of them,
  // 2.0a, is used, although make_row reports no online release for such a component unless
  // pre-releases are allowed. 1.0 and 1.0.0 compare equal, and the later in the list wins.
  const std::vector<Case> cases = {
      {"no releases", {}, {"a", "a"}, {"a", "a"}},
      {"newest stable", {release("1.0", {"old"}), release("2.0", {"a", "", "b", "b"}), release("3.0pre", {"p"}, true)},
       {"a", "x"}, {"a", "x", "b"}},
      {"pre-releases only", {release("1.0a", {"p1"}, true), release("2.0a", {"p2"}, true)}, {}, {"p2"}},
      {"equal versions: the later", {release("1.0", {"first"}), release("1.0.0", {"second"})}, {}, {"second"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(expected_files(c.releases, c.files), c.expected);
  }
}

TEST(FilesMissingTest, Table) {
  lvkw_test::TempDir tmp;
  // The resource folder sits one level below the temporary one, so that outside.lua can really
  // exist and still lie beyond it.
  const fs::path res = tmp / "res";
  write_file(res / "Scripts/a.lua", "x");
  fs::create_directories(res / "Folder");
  // The target is never created. The next link points to a real file, so the pair shows that a
  // link is judged by what it leads to.
  fs::create_symlink(res / "nowhere", res / "dangling");
  fs::create_symlink(res / "Scripts/a.lua", res / "link");
  write_file(tmp / "outside.lua", "x");
  struct Case {
    std::vector<std::string> files;
    bool expected;
  };
  // One absent file is enough for true, and an empty list misses nothing. A folder counts as
  // present just like a file. The check is stricter than the file system: "./Scripts/a.lua" is
  // accepted, but "Scripts//a.lua" counts as missing although the system would open it, and so
  // does an absolute path to an existing file.
  const std::vector<Case> cases = {
      {{}, false},
      {{"", "Scripts/a.lua"}, false},
      {{"Scripts/a.lua", "Folder", "link", "./Scripts/a.lua"}, false},
      {{"Scripts/a.lua", "Scripts/b.lua"}, true},
      {{"dangling"}, true},
      {{"../outside.lua"}, true},  // exists, but outside the folder
      {{(tmp / "outside.lua").string()}, true},
      {{"Scripts//a.lua"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.files));
    EXPECT_EQ(files_missing(res, c.files), c.expected);
  }
}

// ---- registry versions -----------------------------------------------------------

TEST(RegistryVersionsTest, EveryEntryByKeyOrEmpty) {
  lvkw_test::TempDir tmp;
  // This folder is never created; an install without a registry gives an empty map and no error.
  EXPECT_TRUE(registry_versions(install_at(tmp / "none")).empty());

  register_entries(tmp / "res", {reg_spec("R", "C", "a.lua", "1.0", {"Scripts/a.lua"}),
                                 reg_spec("R", "", "b.lua", "v2 beta", {"Scripts/b.lua"})});
  // Versions come back as the stored text, so "v2 beta" keeps its "v" and its space. An entry
  // without a category is kept under a key with an empty one.
  const auto versions = registry_versions(install_at(tmp / "res"));
  EXPECT_EQ(versions, (std::map<RegKey, std::string>{{RegKey{"R", "C", "a.lua"}, "1.0"},
                                                     {RegKey{"R", "", "b.lua"}, "v2 beta"}}));

  // A registry that cannot be read as a database is treated like an absent one, both here and in
  // InstallCtx::load below; an exception from either would fail the test.
  write_file(tmp / "bad/ReaPack/registry.db", "this is not a database");
  EXPECT_TRUE(registry_versions(install_at(tmp / "bad")).empty());
  const auto ctx = InstallCtx::load(install_at(tmp / "bad"));
  EXPECT_TRUE(ctx.entries().empty());
}

// ---- the four witnesses and the status --------------------------------------------

// One resource folder holding a component in each situation; each row says
// what installed_info_ctx and make_row make of it.
TEST(InstalledStatusTest, WitnessesAndStatusThroughRealFolders) {
  lvkw_test::TempDir tmp;
  const fs::path res = tmp / "res";
  fs::create_directories(res);
  const std::string tp = "Third Party";

  Catalog catalog;
  catalog.lumivester_remote = std::string(repos::kLumivesterRepoName);
  // The order of these components must stay the same as that of the rows further down, since the
  // loop pairs them by index and the last check picks one by number.
  auto& cs = catalog.components;
  // Registry witness.
  cs.push_back(package("ext:reapack", model::Github{"cfillion/reapack"}, {release("1.2.5", {"UserPlugins/reaper_reapack.so"})},
                       ComponentKind::Extension));
  // new.lua is in release 1.1 but is never written to disk. The row therefore expects missing
  // files, while the installed file list still holds just what the registry recorded for 1.0.
  cs.push_back(package("pkg:Third Party/Cat/reg.lua", third_party_index(tp),
                       {release("1.0", {"Scripts/TP/reg.lua"}), release("1.1", {"Scripts/TP/reg.lua", "Scripts/TP/new.lua"})}));
  cs.push_back(package("pkg:Third Party/Cat/newer.lua", third_party_index(tp), {release("1.0", {"Scripts/TP/newer.lua"})}));
  // Run state witness.
  cs.push_back(package("pkg:Lumivester ReaScripts/Tools/state.lua", maker_index(), {release("2.0", {"Scripts/L/state.lua"})}));
  // old-extra.lua is never written, so the run state's own file is present but the release target
  // is missing.
  cs.push_back(package("pkg:Lumivester ReaScripts/Tools/old.lua", maker_index(),
                       {release("2.0", {"Scripts/L/old.lua", "Scripts/L/old-extra.lua"})}));
  // The run state lists ../outside.lua for this one. The file exists outside the resource folder,
  // so it counts as missing, yet 1.0 against 1.0 still gives UpToDate: missing files do not change
  // the status.
  cs.push_back(package("pkg:Lumivester ReaScripts/Tools/escape.lua", maker_index(), {release("1.0", {"Scripts/L/escape.lua"})}));
  // Files on disk.
  cs.push_back(package("pkg:Lumivester ReaScripts/Tools/empty-version.lua", maker_index(),
                       {release("1.0", {"Scripts/L/empty-version.lua"})}));
  cs.push_back(package("pkg:Lumivester ReaScripts/Tools/odd-state.lua", maker_index(),
                       {release("1.0", {"Scripts/L/odd-state.lua"})}));
  cs.push_back(package("pkg:Lumivester ReaScripts/Tools/foreign.lua", maker_index(),
                       {release("1.0", {"Scripts/L/foreign.lua"})}));
  cs.push_back(package("pkg:Lumivester ReaScripts/Tools/plain.lua", maker_index(), {release("1.0", {"Scripts/L/plain.lua"})}));
  cs.push_back(package("pkg:Lumivester ReaScripts/Tools/absent.lua", maker_index(), {release("1.0", {"Scripts/L/absent.lua"})}));
  cs.push_back(package("pkg:Lumivester ReaScripts/Tools/pre.lua", maker_index(),
                       {release("0.5beta", {"Scripts/L/pre.lua"}, true)}));
  cs.push_back(package("pkg:Lumivester ReaScripts/Tools/pre-absent.lua", maker_index(),
                       {release("0.5beta", {"Scripts/L/pre-absent.lua"}, true)}));
  cs.push_back(package("pkg:Lumivester ReaScripts/Tools/no-releases.lua", maker_index(), {}));

  // The first two entries share remote and package and differ in category, so both match
  // ext:reapack; their versions 1.2.5 and 0.1 reveal which was picked. The last one claims the
  // file of foreign.lua for another package, which makes that component Foreign despite the
  // version header in the file.
  register_entries(res, {
                            reg_spec("ReaPack", "Odd", "ReaPack.ext", "1.2.5", {"UserPlugins/reaper_reapack.so"}),
                            reg_spec("ReaPack", "Later", "ReaPack.ext", "0.1", {"UserPlugins/other.so"}),
                            reg_spec(tp, "Cat", "reg.lua", "1.0", {"Scripts/TP/reg.lua"}),
                            reg_spec(tp, "Cat", "newer.lua", "9.0", {"Scripts/TP/newer.lua"}),
                            reg_spec("Someone", "Misc", "thief.lua", "3.0", {"Scripts/L/foreign.lua"}),
                        });
  write_file(res / "UserPlugins/reaper_reapack.so", "so");
  write_file(res / "Scripts/TP/reg.lua", "-- @version 1.0\n");
  write_file(res / "Scripts/TP/newer.lua", "x");
  write_file(res / "Scripts/L/state.lua", "-- @version 0.1\n");  // the state wins over the header
  write_file(res / "Scripts/L/old.lua", "x");
  write_file(res / "Scripts/L/escape.lua", "x");
  write_file(tmp / "outside.lua", "x");
  write_file(res / "Scripts/L/empty-version.lua", "-- @version 0.9\n");
  // The header is found behind "//" as well as behind "--".
  write_file(res / "Scripts/L/odd-state.lua", "// @version 1.0\n");
  write_file(res / "Scripts/L/foreign.lua", "-- @version 1.0\n");
  write_file(res / "Scripts/L/plain.lua", "no header\n");
  write_file(res / "Scripts/L/pre.lua", "-- @version 0.4\n");
  // Records are keyed by component id, and each file is a pair whose first item is the path. Of
  // the four items under state.lua just the first is usable; the plain string, the empty list and
  // the pair starting with 5 are skipped without losing the record. A record with no version text,
  // or one that is the number 42, does not count as a witness, and the file header is asked
  // instead.
  write_file(res / "LV-Kestrelwarden/state.json", R"({
  "pkg:Lumivester ReaScripts/Tools/state.lua": {"files": [["Scripts/L/state.lua", "ab"], "plain", [], [5, "x"]], "time": "", "version": "2.0"},
  "pkg:Lumivester ReaScripts/Tools/old.lua": {"files": [["Scripts/L/old.lua", ""]], "version": "1.5"},
  "pkg:Lumivester ReaScripts/Tools/escape.lua": {"files": [["../outside.lua", ""]], "version": "1.0"},
  "pkg:Lumivester ReaScripts/Tools/empty-version.lua": {"files": [["Scripts/L/empty-version.lua", ""]], "version": ""},
  "pkg:Lumivester ReaScripts/Tools/odd-state.lua": 42
})");

  struct Row {
    std::string id;
    std::optional<std::string> source;
    std::optional<std::string> installed;
    std::vector<std::string> files;
    std::optional<std::string> owner;
    bool missing;
    Status status;
  };
  // The source names the witness that answered: registry, run state ("journal"), version header,
  // or the bare file, whose version is "?". With nothing installed the status is NotInstalled if a
  // release is online and Unsupported if none is. With something installed but no online release
  // or no readable version it is Unknown, as for pre.lua and plain.lua.
  const std::vector<Row> rows = {
      // ReaPack under its own remote whatever the category; the lower entry id wins.
      {"ext:reapack", "reapack-registry", "1.2.5", {"UserPlugins/reaper_reapack.so"}, std::nullopt, false,
       Status::UpToDate},
      // The newest release brings a file the installed version never had.
      {"pkg:Third Party/Cat/reg.lua", "reapack-registry", "1.0", {"Scripts/TP/reg.lua"}, std::nullopt, true,
       Status::UpdateAvailable},
      {"pkg:Third Party/Cat/newer.lua", "reapack-registry", "9.0", {"Scripts/TP/newer.lua"}, std::nullopt, false,
       Status::NewerThanOnline},
      {"pkg:Lumivester ReaScripts/Tools/state.lua", "journal", "2.0", {"Scripts/L/state.lua"}, std::nullopt, false,
       Status::UpToDate},
      {"pkg:Lumivester ReaScripts/Tools/old.lua", "journal", "1.5", {"Scripts/L/old.lua"}, std::nullopt, true,
       Status::UpdateAvailable},
      {"pkg:Lumivester ReaScripts/Tools/escape.lua", "journal", "1.0", {"../outside.lua"}, std::nullopt, true,
       Status::UpToDate},
      {"pkg:Lumivester ReaScripts/Tools/empty-version.lua", "file-header", "0.9", {"Scripts/L/empty-version.lua"},
       std::nullopt, false, Status::UpdateAvailable},
      {"pkg:Lumivester ReaScripts/Tools/odd-state.lua", "file-header", "1.0", {"Scripts/L/odd-state.lua"},
       std::nullopt, false, Status::UpToDate},
      {"pkg:Lumivester ReaScripts/Tools/foreign.lua", "file", "?", {"Scripts/L/foreign.lua"}, "Someone / thief.lua",
       false, Status::Foreign},
      {"pkg:Lumivester ReaScripts/Tools/plain.lua", "file", "?", {"Scripts/L/plain.lua"}, std::nullopt, false,
       Status::Unknown},
      {"pkg:Lumivester ReaScripts/Tools/absent.lua", std::nullopt, std::nullopt, {}, std::nullopt, false,
       Status::NotInstalled},
      // Only pre-releases and allow_pre off: no online release, files still found.
      {"pkg:Lumivester ReaScripts/Tools/pre.lua", "file-header", "0.4", {"Scripts/L/pre.lua"}, std::nullopt, false,
       Status::Unknown},
      {"pkg:Lumivester ReaScripts/Tools/pre-absent.lua", std::nullopt, std::nullopt, {}, std::nullopt, false,
       Status::Unsupported},
      {"pkg:Lumivester ReaScripts/Tools/no-releases.lua", std::nullopt, std::nullopt, {}, std::nullopt, false,
       Status::Unsupported},
  };

  const auto install = install_at(res);
  // Loaded once and shared by all lookups in this test, so no answer may depend on which component
  // was asked about before.
  InstallCtx ctx = InstallCtx::load(install);
  EXPECT_EQ(ctx.entries().size(), 5u);
  // Guards the indexing below. It asserts rather than expects, because a length mismatch would
  // make the loop read past the end of the components.
  ASSERT_EQ(rows.size(), catalog.components.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& want = rows[i];
    const auto& component = catalog.components[i];
    ASSERT_EQ(component.id, want.id);
    SCOPED_TRACE(want.id);
    const InstalledState got = installed_info_ctx(catalog, install, component, ctx);
    EXPECT_EQ(got.installed ? std::optional(got.installed->source) : std::nullopt, want.source);
    EXPECT_EQ(installed_text(got), want.installed);
    if (got.installed) {
      EXPECT_EQ(got.installed->id, want.id);
      EXPECT_EQ(got.installed->files, want.files);
    }
    EXPECT_EQ(got.owner, want.owner);
    EXPECT_EQ(got.missing_files, want.missing);
    // The last three arguments are missing files, pinned and whether pre-releases are allowed. The
    // row must carry the state through unchanged, which the checks below compare with the same
    // expected values.
    const auto row = make_row(catalog.groups, component, got.installed, got.owner, got.missing_files, false, false);
    EXPECT_EQ(row.status, want.status);
    EXPECT_EQ(row.installed, want.installed);
    EXPECT_EQ(row.owner, want.owner);
    EXPECT_EQ(row.missing_files, want.missing);
  }

  // With pre-releases allowed the pre-release is online and compared.
  const auto& pre = catalog.components[11];
  // Index 11 is pre.lua, counted in the order the components were added; inserting one before it
  // means changing this number.
  const auto got = installed_info_ctx(catalog, install, pre, ctx);
  // The header says 0.4 and the release is 0.5beta, hence an update. With pre-releases off the
  // same state gave Unknown in the loop above.
  EXPECT_EQ(make_row({}, pre, got.installed, got.owner, false, false, true).status, Status::UpdateAvailable);
}

TEST(InstalledStatusTest, ReaperComesFromItsOwnDetectionOnly) {
  lvkw_test::TempDir tmp;
  // The leading "v" and the date after the dash are not part of the detected version, which is
  // expected as "7.28".
  auto reaper = lvkw_test::make_fake_reaper(tmp / "REAPER", {.portable = true, .whatsnew = "v7.28 - May 2026\n"});
  Catalog catalog;
  auto with_release = package("reaper", model::ReaperPage{}, {release("7.30", {""})}, ComponentKind::Reaper);
  auto without = package("reaper", model::ReaperPage{}, {}, ComponentKind::Reaper);
  // A run state record of "reaper" is never consulted.
  write_file(reaper.resource_dir / "LV-Kestrelwarden/state.json", R"({"reaper": {"version": "1.0", "files": []}})");

  struct Case {
    std::string name;
    model::Install install;
    const model::Component* component;
    std::optional<std::string> installed;
    Status status;
  };
  // Three installs share one resource folder and differ in the program folder: none given, one
  // without any files, and the detected one. A difference in the result can thus come from nothing
  // but the program folder.
  auto no_program = install_at(reaper.resource_dir);
  auto empty_program = install_at(reaper.resource_dir, tmp / "empty");
  fs::create_directories(tmp / "empty");
  auto detected = install_at(reaper.resource_dir, reaper.program_dir);
  // Detection and release are varied separately. 7.28 against 7.30 gives an update, and without a
  // release to compare it is Unknown. The run state's "1.0" must not appear even where detection
  // finds nothing.
  const std::vector<Case> cases = {
      {"no program folder, online release", no_program, &with_release, std::nullopt, Status::NotInstalled},
      {"no program folder, no release", no_program, &without, std::nullopt, Status::Unsupported},
      {"no version found", empty_program, &with_release, std::nullopt, Status::NotInstalled},
      {"7.28 detected", detected, &with_release, "7.28", Status::UpdateAvailable},
      {"7.28 detected, no release", detected, &without, "7.28", Status::Unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallCtx ctx = InstallCtx::load(c.install);
    const auto got = installed_info_ctx(catalog, c.install, *c.component, ctx);
    EXPECT_EQ(installed_text(got), c.installed);
    // A detected REAPER lists no files of its own, so nothing can be reported missing for it, even
    // though its release has a target.
    if (got.installed) {
      EXPECT_EQ(got.installed->source, "whatsnew");
      EXPECT_TRUE(got.installed->files.empty());
    }
    EXPECT_FALSE(got.missing_files);
    EXPECT_EQ(make_row({}, *c.component, got.installed, got.owner, false, false, false).status, c.status);
  }
}

// ---- rows ----------------------------------------------------------------------

TEST(MakeRowTest, FieldsOfTheRow) {
  // pkg:b is in both groups on purpose; the row takes the first group that lists it, g1.
  std::vector<ProductGroup> groups = {
      {"g1", "First Group", "Cat", {"pkg:a", "pkg:b"}},
      {"g2", "Second Group", "Cat", {"pkg:b"}},
  };
  auto b = package("pkg:b", maker_index(), {release("1.0", {"Scripts/b.lua"}), release("1.0.0", {"Scripts/b2.lua", ""})});
  b.name = "Bee";
  b.description = "does things";
  b.homepage = "https://home.example/";
  b.requires_ = {"ext:reaper_imgui.ext"};
  b.essential = true;
  b.lumivester = true;
  // Changelog and address are set on the second release alone, so finding them in the row proves
  // that all online fields come from that release.
  b.releases[1].changelog = "the later one";
  b.releases[1].artifacts[0].url = "https://Files.EXAMPLE:8443/b2.lua";

  // The leading "v" is gone from the version shown, "0.9", and 0.9 against 1.0.0 is an update.
  const auto row = make_row(groups, b, model::InstalledInfo{"pkg:b", {}, "journal", version::Version::parse("v0.9")},
                            std::nullopt, true, true, false);
  EXPECT_EQ(row.id, "pkg:b");
  EXPECT_EQ(row.name, "Bee");
  EXPECT_EQ(row.group, "g1");
  EXPECT_EQ(row.group_title, "First Group");
  EXPECT_EQ(row.installed, "0.9");
  EXPECT_EQ(row.online, "1.0.0");  // equal versions: the later release is online
  EXPECT_EQ(row.changelog, "the later one");
  EXPECT_EQ(row.time, "2026-01-01T00:00:00Z");
  // The row lists the release targets as they are, blank one included, unlike expected_files,
  // which leaves blanks out.
  EXPECT_EQ(row.targets, (std::vector<std::string>{"Scripts/b2.lua", ""}));
  // The host is put in lower case and the port 8443 is cut off.
  EXPECT_EQ(row.source_host, "files.example");
  EXPECT_EQ(row.status, Status::UpdateAvailable);
  EXPECT_TRUE(row.pinned && row.essential && row.lumivester && row.missing_files);
  EXPECT_FALSE(row.third_party);
  EXPECT_EQ(row.requires_, b.requires_);
  EXPECT_EQ(row.homepage, "https://home.example/");
  EXPECT_EQ(row.description, "does things");
  EXPECT_EQ(row.category, std::nullopt);

  // The release does have a target, but a REAPER row leaves the list empty. It is in neither
  // group, so the group stays unset.
  auto reaper = package("reaper", model::ReaperPage{}, {release("7.30", {"REAPER.tar.xz"})}, ComponentKind::Reaper);
  const auto reaper_row = make_row(groups, reaper, std::nullopt, std::nullopt, false, false, false);
  EXPECT_TRUE(reaper_row.targets.empty());
  EXPECT_EQ(reaper_row.online, "7.30");
  EXPECT_EQ(reaper_row.group, std::nullopt);

  const auto empty = make_row(groups, package("pkg:x", maker_index(), {}), std::nullopt, std::nullopt, false, false, false);
  EXPECT_EQ(empty.online, std::nullopt);
  EXPECT_EQ(empty.changelog, std::nullopt);
  EXPECT_EQ(empty.time, std::nullopt);
  EXPECT_EQ(empty.source_host, std::nullopt);
  EXPECT_EQ(empty.status, Status::Unsupported);
  // Pins the number of members in the JSON form, here for a row with no release data. Adding or
  // dropping a row field means changing this count.
  EXPECT_EQ(model::to_json(empty).size(), 22u);
}

TEST(MakeRowTest, SourceHostNeedsAnAbsoluteUrlWithAHost) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"https://codeberg.org/x/y.so", "codeberg.org"},
      {"relative/path.so", std::nullopt},
      {"", std::nullopt},
      {"file:///tmp/x.so", std::nullopt},
      {"mailto:someone@example.com", std::nullopt},
      {"https://[::1]:8080/x", "[::1]"},
  };
  for (const auto& [url, host] : cases) {
    SCOPED_TRACE(url);
    auto c = package("pkg:x", maker_index(), {release("1.0", {"a"})});
    c.releases[0].artifacts[0].url = url;
    EXPECT_EQ(make_row({}, c, std::nullopt, std::nullopt, false, false, false).source_host, host);
  }
  // A release can have no artifacts at all, so make_row must not take the first one for granted.
  auto no_artifacts = package("pkg:x", maker_index(), {release("1.0", {})});
  EXPECT_EQ(make_row({}, no_artifacts, std::nullopt, std::nullopt, false, false, false).source_host, std::nullopt);
}

TEST(PlaceholderRowTest, IsTheRowWithoutInstalledState) {
  Catalog catalog;
  catalog.groups = {{"g", "Group", "Cat", {"pkg:x"}}};
  const auto c = package("pkg:x", maker_index(), {release("1.0", {"a"}), release("2.0b", {"b"}, true)});
  // Comparing the JSON forms covers all written fields at once. With pre-releases allowed both
  // sides work from 2.0b; the second call, without them, must fall back to 1.0.
  EXPECT_EQ(model::to_json(placeholder_row(catalog, c, true)),
            model::to_json(make_row(catalog.groups, c, std::nullopt, std::nullopt, false, false, true)));
  const auto row = placeholder_row(catalog, c, false);
  EXPECT_EQ(row.group, "g");
  EXPECT_EQ(row.online, "1.0");
  EXPECT_EQ(row.status, Status::NotInstalled);
  EXPECT_FALSE(row.pinned);
}

TEST(IsThirdPartyTest, OnlyIndexesOtherThanTheBuiltInOnes) {
  struct Case {
    model::SourceRef source;
    bool expected;
  };
  // Upper-cases the whole address and adds a trailing slash, so the comparison with the built-in
  // indexes has to ignore both.
  auto shouting = reateam_index();
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF, which a plain char may hold.
  for (char& ch : shouting.url) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  shouting.url += "/";
  // An index whose address cannot be parsed counts as third party and raises no error. Sources
  // that are not indexes are never third party, whatever project they name.
  const std::vector<Case> cases = {
      {reateam_index(), false},
      {maker_index(), false},
      {shouting, false},  // the same address written differently
      {third_party_index(), true},
      {model::ReapackIndex{"not a url", ""}, true},
      {model::Github{"cfillion/reapack"}, false},
      {model::ReaperPage{}, false},
  };
  for (const auto& c : cases) {
    model::Component comp;
    comp.source = c.source;
    EXPECT_EQ(is_third_party(comp), c.expected);
  }
}

}  // namespace
}  // namespace lvkw_core::catalog
