/*
 * Tests the lookups a planner asks while it plans: which files a component had, their masks and
 * recorded hashes, who else owns a file, and what a file on disk hashes to. The first two tests
 * cover plain functions on hand-made catalogs. The others use a temporary resource folder holding
 * a registry and a run state, from which PlanLookups draws its answers. A test writes its entries
 * and state first, then opens or loads them, and only then builds the lookups. The final test
 * checks that bind connects them to a PlanInput.
 */
#include "app/plans/lookups.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "core/util/hash.hpp"
#include "tests/support/components.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_app {
namespace {

namespace fs = std::filesystem;
using lvkw_core::catalog::Catalog;
using lvkw_core::catalog::RegKey;
using lvkw_core::model::Component;
using lvkw_core::registry::Registry;
using lvkw_test::package;
using lvkw_test::reg_spec;
using lvkw_test::release;
using lvkw_test::third_party_index;

// The flag is set by hand on top of the maker's index. The wildcard tests rely on it to tell these
// components from those of other repositories.
Component maker(std::string id, lvkw_core::model::ComponentKind kind = lvkw_core::model::ComponentKind::Script) {
  Component c = package(std::move(id), lvkw_test::maker_index(), {}, kind);
  c.lumivester = true;
  return c;
}

TEST(ExpandIdsTest, Table) {
  using Kind = lvkw_core::model::ComponentKind;
  // The maker's theme and a theme of another repository are never in the wildcard;
  // the maker's templates are.
  const std::vector<Component> with_makers = {
      package("A", third_party_index(), {}),     maker("M1"),
      maker("MT", Kind::Theme),                  package("T", third_party_index(), {}, Kind::Theme),
      package("B", third_party_index(), {}),     maker("M2", Kind::ProjectTemplate)};
  struct Case {
    std::vector<std::string> ids;
    bool makers;
    std::vector<std::string> expected;
  };
  // Results follow the catalog's order where the wildcard stands, and only neighbouring duplicates
  // collapse: A, A, B, A becomes A, B, A. The wildcard must match exactly, so "LV:*" and "lv:* "
  // pass through as ordinary ids.
  const std::vector<Case> cases = {
      {{"A", "lv:*", "B"}, true, {"A", "M1", "M2", "B"}},
      {{"A", "A", "B", "A"}, true, {"A", "B", "A"}},
      {{"lv:*"}, false, {}},
      {{"LV:*", "lv:* "}, true, {"LV:*", "lv:* "}},
      // The expansion itself joins a run with its neighbour.
      {{"M1", "lv:*", "lv:*", "M2"}, true, {"M1", "M2", "M1", "M2"}},
      {{}, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.ids));
    // Has no maker component, so the wildcard expands to nothing instead of staying in the list as
    // an id.
    const std::vector<Component> none = {package("A", third_party_index(), {})};
    EXPECT_EQ(expand_ids(c.makers ? with_makers : none, c.ids), c.expected);
  }
}

TEST(NeedsExtraRowTest, OnlyComponentsOfOtherRepositoriesWithoutARow) {
  const std::set<std::string, std::less<>> rows = {"pkg:Third/C/listed.lua"};
  struct Case {
    Component component;
    const std::set<std::string, std::less<>>* rows;
    bool expected;
  };
  const std::set<std::string, std::less<>> no_rows;
  // The same listed package needs a row or not depending on the set it is checked against. The two
  // extensions need none even when the set is empty, because their sources are not user
  // repositories.
  const std::vector<Case> cases = {
      {package("pkg:Third/C/other.lua", third_party_index("Third"), {}), &rows, true},
      {package("pkg:Third/C/listed.lua", third_party_index("Third"), {}), &rows, false},
      {package("pkg:Third/C/listed.lua", third_party_index("Third"), {}), &no_rows, true},
      {package("ext:foo.ext", lvkw_test::reateam_index(), {}), &no_rows, false},
      {package("ext:reapack", lvkw_core::model::Github{"cfillion/reapack"}, {}), &no_rows, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.component.id);
    EXPECT_EQ(needs_extra_row(c.component, *c.rows), c.expected);
  }
}

// An installation's resource folder with a registry and a run state, and a
// catalog over it.
class LookupsTest : public testing::Test {
 protected:
  void SetUp() override { fs::create_directories(res_); }

  // Writes the text as given to the place load_state reads, so a test can include malformed
  // entries.
  void write_state(const std::string& json) { tmp_.write(lvkw_core::exec::state_path(res_), json); }

  // Goes through the real loader, so the lookups see what it makes of odd JSON. A failed load is
  // reported and yields an empty state.
  lvkw_core::exec::RunState state() {
    auto loaded = lvkw_core::exec::load_state(lvkw_test::install_at(res_));
    EXPECT_TRUE(loaded) << loaded.error().message();
    return loaded ? std::move(*loaded) : lvkw_core::exec::RunState{};
  }

  // Opens the registry at first use and keeps it for the rest of the test, so tests register their
  // entries before they call this.
  Registry& registry() {
    if (!registry_) {
      auto opened = Registry::open(res_, true);
      EXPECT_TRUE(opened && *opened);
      registry_.emplace(std::move(**opened));
    }
    return *registry_;
  }

  lvkw_test::TempDir tmp_;
  // Initialised from tmp_, so it has to be declared after it.
  fs::path res_ = tmp_ / "res";
  std::optional<Registry> registry_;
};

TEST_F(LookupsTest, OldFilesPrefersTheRegistryEntryAndFallsBackToTheRunState) {
  Catalog catalog;
  catalog.components = {
      package("pkg:Third/Cat/a.lua", third_party_index("Third"), {}),
      package("pkg:Third/Cat/empty.lua", third_party_index("Third"), {}),
      package("pkg:Third/Cat/unregistered.lua", third_party_index("Third"), {}),
      package("ext:reapack", lvkw_core::model::Github{"cfillion/reapack"}, {}),
      package("ext:sws.ext", lvkw_core::model::Github{"sws/sws"}, {}),
  };
  // The order of the two ReaPack entries matters: the first sits under another category, the
  // second under the empty one, and the lookup is expected to answer from the first.
  lvkw_test::register_entries(res_, {
                                        reg_spec("Third", "Cat", "a.lua", "1", {"Scripts/Third/a.lua", "Data/a.dat"}),
                                        reg_spec("Third", "Cat", "empty.lua", "1", {}),
                                        // ReaPack files itself under a category of its installer's choosing.
                                        reg_spec("ReaPack", "Extensions", "ReaPack.ext", "1", {"UserPlugins/rp.so"}),
                                        // A second entry under the key's own category: the first one counts.
                                        reg_spec("ReaPack", "", "ReaPack.ext", "1", {"UserPlugins/rp-copy.so"}),
                                        // A fixed-source extension is known by the ReaTeam remote.
                                        reg_spec("ReaTeam Extensions", "", "sws.ext", "1", {"UserPlugins/sws.so"}),
                                    });
  // The malformed lists are deliberate. For the unregistered package, "one" and "two" count
  // because a path is enough here, while the empty list, the number and the loose string are
  // passed over.
  write_state(R"({
    "pkg:Third/Cat/a.lua": {"files": [["state/a.lua", "h"]]},
    "pkg:Third/Cat/empty.lua": {"files": [["state/empty.lua", "h"]]},
    "pkg:Third/Cat/unregistered.lua": {"files": [["one"], [], [5, "x"], "loose", ["two", 7]]},
    "not-in-catalog": {"files": [["outside.lua", "h"]]},
    "not-an-object": [["x", "h"]],
    "files-not-a-list": {"files": {"x": "h"}}
  })");
  const auto run_state = state();
  struct Case {
    std::string id;
    bool with_registry;
    std::vector<std::string> expected;
  };
  // Registry files come back sorted by path, not in the order registered. An entry without files
  // still wins over the run state, so empty.lua gives an empty list and not "state/empty.lua". Ids
  // outside the catalog can only be answered from the run state.
  const std::vector<Case> cases = {
      {"pkg:Third/Cat/a.lua", true, {"Data/a.dat", "Scripts/Third/a.lua"}},
      {"pkg:Third/Cat/a.lua", false, {"state/a.lua"}},
      {"pkg:Third/Cat/empty.lua", true, {}},
      {"pkg:Third/Cat/unregistered.lua", true, {"one", "two"}},
      {"not-in-catalog", true, {"outside.lua"}},
      {"not-an-object", true, {}},
      {"files-not-a-list", true, {}},
      {"unknown", true, {}},
      {"ext:reapack", true, {"UserPlugins/rp.so"}},
      {"ext:sws.ext", true, {"UserPlugins/sws.so"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + (c.with_registry ? " with registry" : " without registry"));
    // A null registry is a valid input and sends the lookup straight to the run state.
    Registry* reg = c.with_registry ? &registry() : nullptr;
    const PlanLookups lookups(catalog, reg, run_state, false);
    EXPECT_EQ(lookups.old_files(c.id), c.expected);
    // The method and the free function must give the same answer for each case.
    EXPECT_EQ(old_files_of(catalog, reg, run_state, c.id), c.expected);
  }
}

TEST_F(LookupsTest, OldMaskMatchesTheScriptBelowScriptsWhateverTheSeparators) {
  Catalog catalog;
  catalog.components = {package("pkg:Third/Cat/back.lua", third_party_index("Third"), {}),
                        package("pkg:Third/Cat/fwd.lua", third_party_index("Third"), {})};
  auto back = reg_spec("Third", "Cat", "back.lua", "1", {});
  // The second field is the mask that old_mask should return; one package stores its paths with
  // backslashes, the other with slashes.
  back.files = {{"Scripts\\X\\a.lua", 3, 0}, {"Scripts\\X\\b.lua", 0, 0}};
  auto fwd = reg_spec("Third", "Cat", "fwd.lua", "1", {});
  fwd.files = {{"Scripts/Y/a.lua", 3, 0}, {"Scripts/Y/c.lua", 5, 0}};
  lvkw_test::register_entries(res_, {back, fwd});
  const lvkw_core::exec::RunState no_state;
  struct Case {
    std::string id;
    std::string path;
    std::int64_t expected;
  };
  // The registry path loses its leading "Scripts" folder and both sides are compared with the same
  // separators, so "X/a.lua" finds "Scripts\X\a.lua". Case still counts: "y/a.lua" finds nothing.
  // A path or id that is not found gives 0.
  const std::vector<Case> cases = {
      {"pkg:Third/Cat/back.lua", "X/a.lua", 3},
      {"pkg:Third/Cat/back.lua", "X\\a.lua", 3},
      {"pkg:Third/Cat/fwd.lua", "Y\\a.lua", 3},
      {"pkg:Third/Cat/fwd.lua", "Y/c.lua", 5},
      // The registry's path in full is not the script path the planner asks by.
      {"pkg:Third/Cat/fwd.lua", "Scripts/Y/a.lua", 0},
      {"pkg:Third/Cat/fwd.lua", "y/a.lua", 0},
      {"pkg:Third/Cat/fwd.lua", "Y/missing.lua", 0},
      {"pkg:Third/Cat/none.lua", "Y/a.lua", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + " " + c.path);
    const PlanLookups lookups(catalog, &registry(), no_state, false);
    EXPECT_EQ(lookups.old_mask(c.id, c.path), c.expected);
    EXPECT_EQ(old_mask_of(catalog, &registry(), c.id, c.path), c.expected);
  }
  // The same question gives 3 when a registry is there; without one the mask falls back to 0.
  const PlanLookups without_registry(catalog, nullptr, no_state, false);
  EXPECT_EQ(without_registry.old_mask("pkg:Third/Cat/fwd.lua", "Y/a.lua"), 0);
}

TEST_F(LookupsTest, RecordedHashTakesTheFirstPairWithATextHash) {
  // For "a" the first pair is skipped because its hash is a number, so "ha" is taken and "later"
  // is never reached. The extra item behind "hb" does no harm, and a numeric path is not matched
  // by the text "7".
  write_state(R"({
    "c": {"files": [["one-item"], ["a", 5], ["a", "ha"], ["a", "later"], ["b", "hb", "extra"], [7, "h7"]]},
    "not-an-object": "x",
    "files-not-a-list": {"files": "a"}
  })");
  const auto run_state = state();
  // Left empty on purpose: recorded hashes come from the run state, so the id need not be in a
  // catalog.
  const Catalog catalog;
  const PlanLookups lookups(catalog, nullptr, run_state, false);
  struct Case {
    std::string id;
    std::string path;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"c", "one-item", std::nullopt},
      {"c", "a", "ha"},
      {"c", "b", "hb"},
      {"c", "A", std::nullopt},
      {"c", "7", std::nullopt},
      {"not-an-object", "x", std::nullopt},
      {"files-not-a-list", "a", std::nullopt},
      {"missing", "a", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + " " + c.path);
    EXPECT_EQ(lookups.recorded_hash(c.id, c.path), c.expected);
  }
}

TEST_F(LookupsTest, OwnerOfNamesAnotherPackageOwningAFileOfTheNewestRelease) {
  Catalog catalog;
  // owned.lua lists an empty name and a free file ahead of the taken one, so the search has to go
  // on past files without an owner.
  catalog.components = {
      package("pkg:Third/Cat/owned.lua", third_party_index("Third"),
              {release("1.0", {"", "Scripts/free.lua", "Scripts/taken.lua"})}),
      package("pkg:Third/Cat/free.lua", third_party_index("Third"), {release("1.0", {"Scripts/nobody.lua"})}),
      package("pkg:Third/Cat/nofiles.lua", third_party_index("Third"), {release("1.0", {})}),
      package("pkg:Third/Cat/norelease.lua", third_party_index("Third"), {}),
      package("pkg:Third/Cat/pre.lua", third_party_index("Third"),
              {release("1.0", {"Scripts/stable.lua"}), release("2.0", {"Scripts/pre-only.lua"}, true)}),
      // Its own entry owns its file: that is no foreign owner.
      package("pkg:Third/Cat/self.lua", third_party_index("Third"), {release("1.0", {"Scripts/self.lua"})}),
  };
  // Each entry owns a single file, so the key that comes back tells which file led to it.
  lvkw_test::register_entries(res_, {
                                        reg_spec("Other", "Misc", "thief", "1", {"Scripts/taken.lua"}),
                                        reg_spec("Other", "", "pre-owner", "1", {"Scripts/pre-only.lua"}),
                                        reg_spec("Third", "Cat", "self.lua", "1", {"Scripts/self.lua"}),
                                    });
  const lvkw_core::exec::RunState no_state;
  struct Case {
    std::string id;
    bool allow_pre;
    bool with_registry;
    std::optional<RegKey> expected;
  };
  // For pre.lua the newest release depends on allow_pre: false looks at 1.0, whose file nobody
  // owns, and true looks at 2.0, whose file belongs to "pre-owner". Without a registry no owner
  // can be named.
  const std::vector<Case> cases = {
      {"pkg:Third/Cat/owned.lua", false, true, RegKey{"Other", "Misc", "thief"}},
      {"pkg:Third/Cat/owned.lua", false, false, std::nullopt},
      {"pkg:Third/Cat/free.lua", false, true, std::nullopt},
      {"pkg:Third/Cat/nofiles.lua", false, true, std::nullopt},
      {"pkg:Third/Cat/norelease.lua", true, true, std::nullopt},
      {"pkg:Third/Cat/pre.lua", false, true, std::nullopt},
      {"pkg:Third/Cat/pre.lua", true, true, RegKey{"Other", "", "pre-owner"}},
      {"pkg:Third/Cat/self.lua", false, true, std::nullopt},
      {"not-in-catalog", false, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + (c.allow_pre ? " pre" : ""));
    const PlanLookups lookups(catalog, c.with_registry ? &registry() : nullptr, no_state, c.allow_pre);
    EXPECT_EQ(lookups.owner_of(c.id), c.expected);
  }
}

TEST_F(LookupsTest, ADuplicatedIdAnswersFromItsFirstOccurrence) {
  const std::string id = "pkg:Dup/Cat/d.lua";
  Catalog catalog;
  // Both components carry the same id but differ in source and file, so an answer shows which of
  // them was used.
  catalog.components = {package(id, third_party_index("First"), {release("1.0", {"Scripts/first.lua"})}),
                        package(id, third_party_index("Second"), {release("1.0", {"Scripts/second.lua"})})};
  auto first = reg_spec("First", "Cat", "d.lua", "1", {});
  first.files = {{"Scripts/D/first.lua", 1, 0}};
  auto second = reg_spec("Second", "Cat", "d.lua", "1", {});
  second.files = {{"Scripts/D/second.lua", 2, 0}};
  // "Owner" holds the file of the second component's release. Taking that component by mistake
  // would make owner_of return a key, where the test expects none.
  lvkw_test::register_entries(res_, {first, second, reg_spec("Owner", "", "o", "1", {"Scripts/second.lua"})});
  const lvkw_core::exec::RunState no_state;
  const PlanLookups lookups(catalog, &registry(), no_state, false);
  EXPECT_EQ(lookups.old_files(id), std::vector<std::string>{"Scripts/D/first.lua"});
  EXPECT_EQ(lookups.old_mask(id, "D/first.lua"), 1);
  // The second entry has mask 2 for this path, so a 0 shows that its registry entry was not
  // consulted.
  EXPECT_EQ(lookups.old_mask(id, "D/second.lua"), 0);
  EXPECT_EQ(lookups.owner_of(id), std::nullopt);
}

TEST_F(LookupsTest, FileHashOnlyOfARegularFileAndNeverWaits) {
  const fs::path file = tmp_.write("res/Scripts/a.lua", "print(1)\n");
  const fs::path folder = tmp_ / "res/Scripts";
  const fs::path fifo = tmp_ / "res/Scripts/fifo.lua";
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here: a
  // file_hash that simply opened the path would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(file_hash(file), lvkw_core::util::hash::sha256_hex("print(1)\n"));
  // Folder, FIFO and missing file all give no hash instead of an error.
  EXPECT_EQ(file_hash(folder), std::nullopt);
  EXPECT_EQ(file_hash(fifo), std::nullopt);
  EXPECT_EQ(file_hash(tmp_ / "res/missing.lua"), std::nullopt);
}

// The fixture data gives each lookup an answer of its own, so two callbacks bound the wrong way
// round would show.
TEST_F(LookupsTest, BindRoutesTheFiveLookupsOfThePlannerInput) {
  Catalog catalog;
  catalog.components = {
      package("pkg:Third/Cat/a.lua", third_party_index("Third"), {release("1.0", {"Scripts/Third/a.lua"})})};
  // The package's own entry lists an old file, while the file of its new release belongs to
  // another entry: the first feeds old_files and old_mask, the second owner_of.
  auto own = reg_spec("Third", "Cat", "a.lua", "1", {});
  own.files = {{"Scripts/Third/old.lua", 4, 0}};
  lvkw_test::register_entries(res_, {own, reg_spec("Other", "", "o", "1", {"Scripts/Third/a.lua"})});
  write_state(R"({"pkg:Third/Cat/a.lua": {"files": [["Scripts/Third/a.lua", "h"]]}})");
  const auto run_state = state();
  // The content on disk hashes to something other than the recorded "h", which keeps file_hash and
  // recorded_hash apart.
  const fs::path file = tmp_.write("res/Scripts/Third/a.lua", "x");

  const auto install = lvkw_test::install_at(res_);
  lvkw_core::planner::PlanInput input{.install = install};
  const PlanLookups lookups(catalog, &registry(), run_state, false);
  // From here on the input's callbacks answer from lookups, which stays alive for the rest of the
  // test together with the catalog, registry and run state it was built on.
  lookups.bind(input);
  EXPECT_EQ(input.old_files("pkg:Third/Cat/a.lua"), std::vector<std::string>{"Scripts/Third/old.lua"});
  EXPECT_EQ(input.file_hash(file), lvkw_core::util::hash::sha256_hex("x"));
  EXPECT_EQ(input.old_mask("pkg:Third/Cat/a.lua", "Third/old.lua"), 4);
  EXPECT_EQ(input.recorded_hash("pkg:Third/Cat/a.lua", "Scripts/Third/a.lua"), "h");
  EXPECT_EQ(input.owner_of("pkg:Third/Cat/a.lua"), (RegKey{"Other", "", "o"}));
}

}  // namespace
}  // namespace lvkw_app
