/*
 * Runs the commands that list, add, rename, remove and relocate REAPER installations, then checks
 * both the returned view and what was stored on disk. Commands go through an application world
 * with fake REAPER folders, while the tests open the store separately to read or change the same
 * data. A counter on the catalog loader shows which commands build the catalog and which make do
 * with a cached one. Several tests compare the raw bytes of installs.json to prove that a refused
 * or repeated request wrote nothing.
 */
#include "app/commands/install_commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/manager/store.hpp"
#include "core/paths.hpp"
#include "tests/support/app_world.hpp"
#include "tests/support/catalog_world.hpp"
#include "tests/support/fake_reaper.hpp"

namespace lvkw_app {
namespace {

namespace fs = std::filesystem;
namespace cw = lvkw_test::catalog_world;
using lvkw_core::manager::Store;
using lvkw_core::util::json::Json;

// The two atomics are declared before `app` because members are initialised in that order and
// destroyed in reverse. The callback given to `app` refers to them, so they must exist first and
// outlive it.
class InstallCommandsTest : public ::testing::Test {
 protected:
  // How many times the catalog was loaded, counted by the loader that count_catalog_loads
  // installs.
  std::atomic<int> loads{0};
  // Makes later loads fail once set, so a test can prepare its installations first and break the
  // loader afterwards.
  std::atomic<bool> loader_throws{false};
  lvkw_test::AppWorld app{[this](Services& s) {
    lvkw_test::count_catalog_loads(s, loads, &loader_throws);
  }};

  // Opens the store anew on each call, so tests see what the commands saved and not a copy held in
  // memory.
  Store store() const { return Store::open_default().value(); }
  fs::path installs_file() const { return store().dir() / "installs.json"; }
  std::string installs_bytes() const { return lvkw_test::read_file(installs_file()); }
  fs::path cache_dir() const { return lvkw_core::paths::manager_cache_dir().value(); }
  // Where detection looks for the standard installation in this world.
  fs::path standard_dir() const { return app.candidates().at(0).dir; }

  // A portable REAPER 7.28 (one update behind the catalog world's 7.42).
  lvkw_test::FakeReaper portable(const std::string& name) const {
    return lvkw_test::make_fake_reaper(app.tmp() / name, {.portable = true, .whatsnew = "v7.28\n"});
  }

  // An error of either kind is recorded as a test failure and null is returned, so the message
  // appears in the output even when the caller goes on to read a field.
  static Json value(const Outcome& outcome) {
    if (const auto* json = std::get_if<Json>(&outcome)) return *json;
    if (const auto* error = std::get_if<ApiError>(&outcome)) ADD_FAILURE() << "error: " << error->message;
    if (const auto* shell = std::get_if<ShellError>(&outcome)) ADD_FAILURE() << "shell: " << shell->text;
    return Json();
  }
  // Keeps the order of the list, so comparisons check the order as well as the members.
  static std::vector<std::string> ids(const Json& list) {
    std::vector<std::string> out;
    for (const auto& v : list) out.push_back(v.at("id").get<std::string>());
    return out;
  }
};

TEST_F(InstallCommandsTest, TheStandardInstallationIsFoundOnceAndStaysRemoved) {
  EXPECT_EQ(value(app.call("list_installs")), Json::array());
  // Detection has run: a REAPER that appears later at the standard place is
  // not added by itself.
  lvkw_test::make_fake_reaper(standard_dir());
  EXPECT_EQ(value(app.call("list_installs")), Json::array());
}

TEST_F(InstallCommandsTest, AFirstListingAddsTheStandardInstallationWithItsView) {
  const auto reaper = lvkw_test::make_fake_reaper(standard_dir(), {.whatsnew = "v7.28\n"});
  const Json list = value(app.call("list_installs"));
  ASSERT_EQ(list.size(), 1u);
  const Json& view = list[0];
  std::vector<std::string> keys;
  for (const auto& [key, _] : view.items()) keys.push_back(key);
  // Compares the names in sequence, so a field that is added, dropped or moved fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "label", "kind", "platform", "programDir", "resourceDir", "missing",
                                            "running", "reaperVersion", "updates"}));
  EXPECT_EQ(view.at("id"), "standard");
  EXPECT_EQ(view.at("kind"), "standard");
  EXPECT_EQ(view.at("programDir"), reaper.program_dir.string());
  EXPECT_EQ(view.at("resourceDir"), reaper.resource_dir.string());
  EXPECT_EQ(view.at("missing"), false);
  EXPECT_EQ(view.at("running"), false);

  EXPECT_EQ(app.call("remove_install", {{"id", "standard"}}), Outcome(Json()));
  // REAPER is still in its folder, yet the listing does not bring the entry back: the search for
  // it is not repeated after a removal.
  EXPECT_EQ(value(app.call("list_installs")), Json::array());
  // Only the entry went.
  EXPECT_TRUE(fs::exists(reaper.executable));
  EXPECT_TRUE(fs::exists(reaper.resource_dir / "Scripts"));
}

TEST_F(InstallCommandsTest, ViewsUseTheCachedCatalogOnceThereIsOneButNeverBuildIt) {
  const auto a = portable("A");
  const auto b = portable("B");
  const std::string a_id = value(app.call("add_install", {{"dir", a.program_dir.string()}})).at("id");
  const std::string b_id = value(app.call("add_install", {{"dir", b.program_dir.string()}})).at("id");
  // The catalog data is now on disk but not loaded. Listing must not load it, hence the null
  // version, the zero updates and the zero load count that follow.
  cw::seed_cache(cache_dir());

  const Json before = value(app.call("list_installs"));
  EXPECT_EQ(ids(before), (std::vector<std::string>{a_id, b_id}));
  for (const auto& view : before) {
    EXPECT_EQ(view.at("reaperVersion"), nullptr);
    EXPECT_EQ(view.at("updates"), 0);
  }
  EXPECT_EQ(loads, 0);

  // The overview command needs the catalog and loads it once. The list and the rename after it
  // reuse that one, and the count stays at 1 to the end.
  ASSERT_TRUE(std::holds_alternative<Json>(app.call("overview", {{"installId", a_id}})));
  ASSERT_EQ(loads, 1);
  // Pinned directly in the store, so the next listing has to pick up the stored pin. Both
  // installations are at 7.28 with 7.42 available: the first counts 1 update, the pinned one 0.
  ASSERT_TRUE(store().set_pinned(b_id, "reaper", true));
  const Json after = value(app.call("list_installs"));
  EXPECT_EQ(ids(after), (std::vector<std::string>{a_id, b_id}));
  for (const auto& view : after) EXPECT_EQ(view.at("reaperVersion"), "7.28");
  // A pinned REAPER is not counted as an update.
  EXPECT_EQ(after[0].at("updates"), 1);
  EXPECT_EQ(after[1].at("updates"), 0);
  // Renaming answers through the cached catalog too.
  const Json renamed = value(app.call("rename_install", {{"id", a_id}, {"label", "Main"}}));
  EXPECT_EQ(renamed.at("label"), "Main");
  EXPECT_EQ(renamed.at("reaperVersion"), "7.28");
  EXPECT_EQ(loads, 1);
}

TEST_F(InstallCommandsTest, AddingAListedFolderAnswersTheStoredEntryAndWritesNothing) {
  const auto reaper = portable("Studio");
  const Json first = value(app.call("add_install", {{"dir", reaper.program_dir.string()}, {"label", "Mine"}}));
  EXPECT_EQ(first.at("label"), "Mine");
  EXPECT_EQ(first.at("kind"), "portable");
  const std::string bytes = installs_bytes();
  ASSERT_FALSE(bytes.empty());

  // A second path to the same folder. It has to be recognised as the listed one, so comparing the
  // path texts would not be enough.
  fs::create_directory_symlink(reaper.program_dir, app.tmp() / "link");
  for (const fs::path& again : {reaper.program_dir, app.tmp() / "link"}) {
    SCOPED_TRACE(again.string());
    // The whole first view comes back, still labelled "Mine" although "Other" was sent: adding a
    // listed folder does not rename it.
    EXPECT_EQ(value(app.call("add_install", {{"dir", again.string()}, {"label", "Other"}})), first);
    EXPECT_EQ(installs_bytes(), bytes);
  }
  EXPECT_EQ(value(app.call("list_installs")).size(), 1u);
}

TEST_F(InstallCommandsTest, AddedLabelsAreTrimmedAndABlankOneKeepsTheFolderName) {
  const struct {
    const char* folder;
    Json label;  // null: not sent
    const char* stored;
  } cases[] = {
      {"One", "  x  ", "x"},
      {"Two", " \t ", "Two"},
      {"Three", "", "Three"},
      {"Four", nullptr, "Four"},
  };
  // White space is trimmed before the label is tested for being empty, so " \t " falls back to the
  // folder name "Two", as an empty or absent label does.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    Json args = {{"dir", portable(c.folder).program_dir.string()}};
    // Leaves the argument out altogether instead of sending null.
    if (!c.label.is_null()) args["label"] = c.label;
    EXPECT_EQ(value(app.call("add_install", args)).at("label"), c.stored);
  }
  std::vector<std::string> labels;
  for (const auto& install : store().installs()) labels.push_back(install.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"x", "Two", "Three", "Four"}));
}

TEST_F(InstallCommandsTest, AddingAFolderWithoutREAPERIsRefused) {
  fs::create_directories(app.tmp() / "empty");
  const std::string empty = (app.tmp() / "empty").string();
  const struct {
    std::string dir;
    ApiError error;
  } cases[] = {
      {empty, {ApiCode::Other, "no REAPER installation found in " + empty}},
      {"rel/dir", {ApiCode::Unsupported, std::string(kRelativeFolderText)}},
      {"", {ApiCode::Unsupported, std::string(kRelativeFolderText)}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app.call("add_install", {{"dir", c.dir}}), Outcome(c.error)) << c.dir;
  }
  // Nothing was written, not even an empty list.
  EXPECT_FALSE(fs::exists(installs_file()));
}

TEST_F(InstallCommandsTest, RenamingStoresTheLabelExactlyAsSent) {
  const std::string id = value(app.call("add_install", {{"dir", portable("R").program_dir.string()}})).at("id");
  // Unlike add_install, renaming neither trims nor falls back to the folder name, so an empty
  // label is stored as empty.
  for (const char* label : {"  x  ", "", " "}) {
    EXPECT_EQ(value(app.call("rename_install", {{"id", id}, {"label", label}})).at("label"), label);
    EXPECT_EQ(store().installs().at(0).label, label);
  }
  const std::string bytes = installs_bytes();
  // Ids are matched exactly. The second row adds a space to a real id and is not found; the
  // message repeats the id as it was sent, space included.
  const struct {
    const char* command;
    Json args;
  } unknown[] = {
      {"rename_install", {{"id", "p-nope"}, {"label", "y"}}},
      {"rename_install", {{"id", id + " "}, {"label", "y"}}},
      {"remove_install", {{"id", "p-nope"}}},
  };
  for (const auto& c : unknown) {
    const std::string shown = c.args.at("id");
    EXPECT_EQ(app.call(c.command, c.args), Outcome(ApiError{ApiCode::NotFound, "not found: install " + shown}))
        << c.command;
    EXPECT_EQ(installs_bytes(), bytes);
  }
}

TEST_F(InstallCommandsTest, AListThatCannotBeReadIsEmptyAndNeverLost) {
  // Damaged text: listed as empty, and kept aside before anything is
  // written over it.
  lvkw_test::write_file(installs_file(), "{ not json");
  EXPECT_EQ(value(app.call("list_installs")), Json::array());
  const Json added = value(app.call("add_install", {{"dir", portable("P").program_dir.string()}}));
  EXPECT_EQ(ids(value(app.call("list_installs"))), (std::vector<std::string>{added.at("id")}));
  std::string kept;
  // The end of the kept file's name is not known beforehand, so it is found by its prefix.
  for (const auto& name : lvkw_test::names_in(store().dir())) {
    if (name.starts_with("installs.json.unreadable-")) kept = lvkw_test::read_file(store().dir() / name);
  }
  EXPECT_EQ(kept, "{ not json");

  // Not a file at all: listed as empty, and an addition fails as I/O.
  fs::remove(installs_file());
  // A folder in the place of installs.json cannot be read or replaced as a file. The failed
  // addition must leave it there, which the last check confirms.
  fs::create_directories(installs_file());
  EXPECT_EQ(value(app.call("list_installs")), Json::array());
  const Outcome refused = app.call("add_install", {{"dir", portable("Q").program_dir.string()}});
  ASSERT_TRUE(std::holds_alternative<ApiError>(refused));
  EXPECT_EQ(std::get<ApiError>(refused).code, ApiCode::Other);
  EXPECT_TRUE(std::get<ApiError>(refused).message.starts_with("io ")) << std::get<ApiError>(refused).message;
  EXPECT_TRUE(fs::is_directory(installs_file()));
}

TEST_F(InstallCommandsTest, RelocatingKeepsIdLabelAndPinsAndTakesTheRestFromTheNewFolder) {
  lvkw_test::make_fake_reaper(standard_dir(), {.whatsnew = "v7.28\n"});
  // This first listing is what adds the standard installation; without it there would be no entry
  // to rename, pin or relocate.
  ASSERT_EQ(ids(value(app.call("list_installs"))), (std::vector<std::string>{"standard"}));
  ASSERT_TRUE(value(app.call("rename_install", {{"id", "standard"}, {"label", "Studio"}})).is_object());
  ASSERT_TRUE(store().set_pinned("standard", "reaper", true));
  cw::seed_cache(cache_dir());
  const auto target = portable("Portable REAPER");

  const Json view = value(app.call("relocate_install", {{"id", "standard"}, {"dir", target.program_dir.string()}}));
  EXPECT_EQ(view.at("id"), "standard");
  EXPECT_EQ(view.at("label"), "Studio");
  EXPECT_EQ(view.at("kind"), "portable");
  EXPECT_EQ(view.at("programDir"), target.program_dir.string());
  // A portable installation keeps its resources in the program folder, so both paths are now the
  // same.
  EXPECT_EQ(view.at("resourceDir"), target.program_dir.string());
  // Built through the gate: the catalog is there, and the pin still holds.
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(view.at("reaperVersion"), "7.28");
  // 7.28 is behind the catalog's 7.42, which would count as 1 update; the pin made before the move
  // brings it to 0.
  EXPECT_EQ(view.at("updates"), 0);
  const Json overview = value(app.call("overview", {{"installId", "standard"}}));
  EXPECT_EQ(overview.at("reaper").at("pinned"), true);

  const auto stored = store().installs();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].kind, lvkw_core::model::InstallKind::Portable);
  EXPECT_EQ(stored[0].resource_dir, target.program_dir);
}

TEST_F(InstallCommandsTest, RelocatingToAnotherListedInstallationsFolderIsAccepted) {
  const std::string a = value(app.call("add_install", {{"dir", portable("A").program_dir.string()}})).at("id");
  const std::string b = value(app.call("add_install", {{"dir", portable("B").program_dir.string()}})).at("id");
  cw::seed_cache(cache_dir());
  // Adding a listed folder gives back the existing entry, but relocating to one is allowed.
  // Afterwards two entries with different ids share one program folder, so a folder does not
  // identify an entry.
  const Json view = value(app.call("relocate_install", {{"id", a}, {"dir", (app.tmp() / "B").string()}}));
  EXPECT_EQ(view.at("id"), a);
  const auto stored = store().installs();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].id, a);
  EXPECT_EQ(stored[1].id, b);
  EXPECT_EQ(stored[0].program_dir, stored[1].program_dir);
}

TEST_F(InstallCommandsTest, RelocationsThatAreRefusedChangeNothing) {
  const std::string id = value(app.call("add_install", {{"dir", portable("A").program_dir.string()}})).at("id");
  fs::create_directories(app.tmp() / "empty");
  const std::string empty = (app.tmp() / "empty").string();
  // The first lookup searches the machine once and records that; after it,
  // a refusal leaves the file as it is.
  ASSERT_EQ(value(app.call("list_installs")).size(), 1u);
  const std::string bytes = installs_bytes();
  // The same "no REAPER installation found" text has the code NotFound here and Other in
  // add_install. The last row sends the first five characters of a real id, which must not match
  // as a prefix.
  const struct {
    std::string id;
    std::string dir;
    ApiError error;
  } cases[] = {
      {id, empty, {ApiCode::NotFound, "no REAPER installation found in " + empty}},
      {id, "rel/dir", {ApiCode::Unsupported, std::string(kRelativeFolderText)}},
      // The installation is looked up first.
      {"p-nope", "rel/dir", ApiError::not_found("installation")},
      {id.substr(0, 5), empty, ApiError::not_found("installation")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app.call("relocate_install", {{"id", c.id}, {"dir", c.dir}}), Outcome(c.error)) << c.id << " " << c.dir;
    EXPECT_EQ(installs_bytes(), bytes);
  }
  // Every refusal came before the catalog was needed.
  EXPECT_EQ(loads, 0);
}

TEST_F(InstallCommandsTest, ARelocationStaysStoredWhenTheCatalogCannotBeBuilt) {
  const std::string id = value(app.call("add_install", {{"dir", portable("A").program_dir.string()}})).at("id");
  const auto target = portable("B");
  // Set after the addition, so that just the relocation meets the failing loader.
  loader_throws = true;
  // The command reports the loader's failure, but the new folder is already saved. A caller must
  // not read this error as a sign that nothing changed.
  EXPECT_EQ(app.call("relocate_install", {{"id", id}, {"dir", target.program_dir.string()}}),
            Outcome(ApiError{ApiCode::Other, "background task failed: loader broke"}));
  const auto stored = store().installs();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].id, id);
  EXPECT_EQ(stored[0].program_dir, target.program_dir);
}

}  // namespace
}  // namespace lvkw_app
