/*
 * Runs the four backup commands through an AppWorld and checks the outcome, the files left in the
 * backup folder, the progress events sent and the claim that lets one run go at a time. Most tests
 * register a portable installation and create a backup first, because restoring and deleting need
 * the id that this returns. The claim and its cancel request sit in the shared state behind a
 * lock, and the tests look there after refusals, failures and cancels. A derived fixture stops a
 * backup halfway, so that other commands can be sent while the claim is held.
 */
#include "app/commands/backup_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "core/backup/register.hpp"
#include "core/manager/store.hpp"
#include "core/model.hpp"
#include "tests/support/app_world.hpp"
#include "tests/support/command_checks.hpp"
#include "tests/support/fake_reaper.hpp"
#include "tests/support/running_reaper.hpp"

namespace lvkw_app {
namespace {

namespace fs = std::filesystem;
using lvkw_core::manager::Store;
using lvkw_core::model::Install;
using lvkw_core::util::json::Json;
using lvkw_test::error_text;
using lvkw_test::outcome_text;
using namespace std::chrono_literals;

class BackupCommandsTest : public ::testing::Test {
 protected:
  lvkw_test::AppWorld app;

  // Opened again on each call, so a test works on what is stored and not on a copy it kept. A
  // store that cannot be opened makes value() throw, which fails the test.
  static Store store() { return Store::open_default().value(); }
  // This does not follow settings.backup_dir: a test that points the setting elsewhere must not
  // look for its archives here.
  static fs::path backup_root() { return lvkw_core::backup::root("").value(); }

  Install add(const lvkw_test::FakeReaper& reaper) const {
    return store().add_install(reaper.program_dir, std::nullopt).value();
  }
  // A portable REAPER: its resource folder holds the program and reaper.ini.
  Install portable(const std::string& name) const {
    return add(lvkw_test::make_fake_reaper(app.tmp() / name, {.portable = true}));
  }

  // ADD_FAILURE does not stop the function, so after a wrong outcome the caller goes on with a
  // null value.
  static Json value(const Outcome& outcome) {
    if (const auto* json = std::get_if<Json>(&outcome)) return *json;
    ADD_FAILURE() << "not a value: " << outcome_text(outcome);
    return Json();
  }
  // The returned object describes the new archive; its "id" is also the file name under
  // backup_root().
  Json create(const Install& install) { return value(app.call("create_backup", {{"installId", install.id}})); }

  // File names in the backup folder, links included.
  static std::set<std::string> backup_files() {
    std::set<std::string> names;
    // With an error code the iterator does not throw on a folder that is not there but starts at
    // its end. A folder never made therefore reads as an empty set, the same as one with no files.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(backup_root(), ec)) names.insert(entry.path().filename().string());
    return names;
  }
  // The lock lasts only for this expression, so the answer can be out of date as soon as a run
  // starts on another thread.
  bool claim_free() { return !app.shared().state.lock()->running.has_value(); }
  // One entry per event since the test began, in the order sent. A test that wants only the later
  // ones notes the size first and starts from that index.
  std::vector<std::string> phases() {
    std::vector<std::string> out;
    for (const auto& event : app.host().events("backup_progress")) out.push_back(event.at("phase"));
    return out;
  }
};

TEST_F(BackupCommandsTest, AnUnknownInstallationIsRefusedByAllFour) {
  portable("A");
  const std::string refusal = error_text(ApiCode::NotFound, "installation not found");
  // The arguments are complete, and the restore even carries trustUnverified, so the unknown id is
  // the one thing left to refuse. One installation is registered, so the refusal does not come
  // from an empty list either.
  const std::vector<std::pair<std::string, Json>> calls = {
      {"list_backups", {{"installId", "nope"}}},
      {"create_backup", {{"installId", "nope"}}},
      {"restore_backup", {{"installId", "nope"}, {"backupId", "a.zip"}, {"trustUnverified", true}}},
      {"delete_backup", {{"installId", "nope"}, {"backupId", "a.zip"}}},
  };
  for (const auto& [name, args] : calls) EXPECT_EQ(outcome_text(app.call(name, args)), refusal) << name;
  EXPECT_TRUE(backup_files().empty());
  EXPECT_TRUE(claim_free());
}

TEST_F(BackupCommandsTest, OneFileSendsExactlyOneEventAndAnEmptyFolderNone) {
  const auto reaper = lvkw_test::make_fake_reaper(app.tmp() / "REAPER");  // standard: empty resource folders
  const Install install = add(reaper);
  // With no file to pack the backup still succeeds and returns its record; it just has no progress
  // to report.
  const Json empty = create(install);
  EXPECT_EQ(empty.at("files"), 0);
  EXPECT_TRUE(app.host().events("backup_progress").empty());

  // The content is 11 characters long (two dashes, a blank, 12, a blank, bytes), which gives the
  // 11 in both byte counts of the event below.
  reaper.add_resource("Scripts/a.lua", "-- 12 bytes");
  const Json info = create(install);
  EXPECT_EQ(info.at("kind"), "manual");
  EXPECT_EQ(info.at("files"), 1);
  EXPECT_EQ(info.at("verified"), true);
  EXPECT_TRUE(fs::is_regular_file(backup_root() / info.at("id").get<std::string>()));
  const auto events = app.host().events("backup_progress");
  ASSERT_EQ(events.size(), 1u);
  // Comparing the dumped text fixes the order of the keys as well as their values.
  EXPECT_EQ(events[0].dump(), R"({"bytesDone":11,"bytesTotal":11,"done":1,"installId":")" + install.id +
                                  R"(","phase":"backup","total":1})");
}

TEST_F(BackupCommandsTest, ARestoreReportsOnlyItsExtraction) {
  const Install install = portable("A");
  const std::string id = create(install).at("id");
  // The host keeps the events of the create above, so this count is the index of the first event
  // of the restore.
  const std::size_t before = app.host().events("backup_progress").size();
  // Proves that a backup does send events here. Without it, the absence of "backup" events during
  // the restore would say nothing about the safety backup.
  ASSERT_GE(before, 1u);

  const Json report = value(app.call("restore_backup", {{"installId", install.id}, {"backupId", id}}));
  EXPECT_GE(report.at("restored"), 1);
  EXPECT_EQ(report.at("failed"), Json::array());
  EXPECT_EQ(report.at("safety").at("kind"), "pre_restore");
  // The safety backup was made and registered, silently.
  EXPECT_TRUE(fs::is_regular_file(backup_root() / report.at("safety").at("id").get<std::string>()));
  EXPECT_EQ(report.at("safety").at("verified"), true);
  const auto all = phases();
  // Keeps the loop below from passing because it had nothing to look at.
  ASSERT_GT(all.size(), before);
  // The safety backup runs inside the restore, so an event from it would show up in this range
  // with a phase other than "restore".
  for (std::size_t i = before; i < all.size(); ++i) EXPECT_EQ(all[i], "restore") << i;
}

TEST_F(BackupCommandsTest, AListingOfWhiteSpaceBackupDirIsTheDefaultFolder) {
  const Install install = portable("A");
  auto settings = store().settings();
  // The setting is stored with its blanks; it is the listing that has to read them as no folder
  // chosen.
  settings.backup_dir = "   ";
  ASSERT_TRUE(store().set_settings(settings));
  const Json list = value(app.call("list_backups", {{"installId", install.id}}));
  // The path goes through Json so that characters needing an escape are written as in the answer.
  EXPECT_EQ(list.dump(), R"({"dir":)" + Json(backup_root().string()).dump() +
                             R"(,"isDefault":true,"items":[],"totalBytes":0})");

  // Nothing creates this folder, yet the listing must still answer with its path instead of an
  // error.
  settings.backup_dir = (app.tmp() / "elsewhere").string();
  ASSERT_TRUE(store().set_settings(settings));
  const Json moved = value(app.call("list_backups", {{"installId", install.id}}));
  EXPECT_EQ(moved.at("dir"), (app.tmp() / "elsewhere").string());
  EXPECT_EQ(moved.at("isDefault"), false);
}

TEST_F(BackupCommandsTest, TwoInstallationsInOneFolderAreListedApart) {
  const Install a = portable("A");
  const Install b = portable("B");
  const Json a1 = create(a);
  const Json b1 = create(b);
  // Made after the backup of B, so the archives of A are not next to each other in time and a
  // listing cannot tell them apart by order.
  const Json a2 = create(a);
  const std::vector<std::pair<Install, std::vector<Json>>> rows = {{a, {a1, a2}}, {b, {b1}}};
  for (const auto& [install, made] : rows) {
    const Json list = value(app.call("list_backups", {{"installId", install.id}}));
    std::set<std::string> ids;
    for (const auto& item : list.at("items")) ids.insert(item.at("id"));
    std::set<std::string> want;
    // Sizes are added per archive made while ids go into a set. Had a2 taken the name of a1, that
    // one file would be counted twice here and the sum would differ from totalBytes.
    std::uint64_t bytes = 0;
    for (const auto& info : made) {
      want.insert(info.at("id"));
      bytes += fs::file_size(backup_root() / info.at("id").get<std::string>());
    }
    EXPECT_EQ(ids, want) << install.id;
    EXPECT_EQ(list.at("totalBytes"), bytes) << install.id;
  }
}

TEST_F(BackupCommandsTest, ARestoreWhileReaperRunsIsRefusedBeforeTheClaim) {
  const auto reaper = lvkw_test::make_fake_reaper(app.tmp() / "A", {.portable = true});
  const Install install = add(reaper);
  const std::string id = create(install).at("id");
  // Started after the backup, so there is a real archive to restore, and alive until the test
  // ends. The last create therefore also shows that a backup, unlike a restore, is allowed while
  // REAPER runs.
  lvkw_test::RunningReaper running(reaper.program_dir);

  EXPECT_EQ(outcome_text(app.call("restore_backup", {{"installId", install.id}, {"backupId", id}})),
            error_text(ApiCode::ReaperRunning,
                       "REAPER is running (pid " + std::to_string(running.pid()) + "); close it first"));
  // The refusal has to come before any safety backup is written.
  for (const auto& name : backup_files()) EXPECT_EQ(name.find("_before-restore"), std::string::npos) << name;
  // Nobody holds the claim: a backup may run now.
  EXPECT_EQ(create(install).at("kind"), "manual");
}

// A missing installation (its drive unplugged) is neither backed up nor
// restored into: both are refused before the claim, and nothing is made
// where its folder was. Its backups can still be listed.
TEST_F(BackupCommandsTest, AMissingInstallationIsNeitherBackedUpNorRestored) {
  const Install install = portable("A");
  const std::string id = create(install).at("id");
  const std::size_t events_before = phases().size();
  // For a portable installation this takes away the program and reaper.ini too, while the archive
  // stays, since it lies in the backup folder.
  fs::remove_all(install.resource_dir);
  const std::string refusal =
      error_text(ApiCode::NotFound, "The folder of " + install.label + " is not reachable (" +
                                        install.resource_dir.string() +
                                        "). Backups and restores are blocked until it is found.");

  EXPECT_EQ(outcome_text(app.call("create_backup", {{"installId", install.id}})), refusal);
  EXPECT_EQ(outcome_text(app.call("restore_backup",
                                  {{"installId", install.id}, {"backupId", id}, {"trustUnverified", true}})),
            refusal);
  // A refused command must not make the folder again, or the installation would look found but
  // empty.
  EXPECT_FALSE(fs::exists(install.resource_dir));
  // Exactly the first archive: no second backup, no safety backup and no partial file.
  EXPECT_EQ(backup_files(), std::set<std::string>{id});
  EXPECT_EQ(phases().size(), events_before);
  EXPECT_TRUE(claim_free());
  EXPECT_EQ(value(app.call("list_backups", {{"installId", install.id}})).at("items").size(), 1u);
}

// A backup stopped inside its first progress event, with the claim held.
class PausedBackupTest : public BackupCommandsTest {
 protected:
  // The base class is constructed first, so app is ready when this initializer calls portable().
  Install install = portable("A");
  std::future<Outcome> paused;

  // The hold must be set before the command is sent, or the first event could slip through. An
  // ASSERT here only leaves this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to
  // stop the test as well.
  void pause() {
    app.host().hold_event("backup_progress");
    paused = app.commands().invoke("create_backup", {{"installId", install.id}});
    ASSERT_TRUE(app.host().wait_held(10s));
  }
  // Call it once, after pause(): get() uses up the future. The hold is released first, because the
  // backup cannot end while its event is held. After a timeout the failure is recorded and get()
  // goes on waiting.
  Outcome finish() {
    app.host().release_hold();
    EXPECT_EQ(paused.wait_for(10s), std::future_status::ready);
    return paused.get();
  }
};

TEST_F(PausedBackupTest, OtherRunsAreRefusedWhileListingAndDeletingWork) {
  // Made before the hold is set, so it runs to its end and leaves an archive to restore, list and
  // delete during the pause.
  const std::string earlier = create(install).at("id");
  ASSERT_NO_FATAL_FAILURE(pause());

  const std::string busy = error_text(ApiCode::Unsupported, "another plan or backup is already running");
  EXPECT_EQ(outcome_text(app.call("create_backup", {{"installId", install.id}})), busy);
  EXPECT_EQ(outcome_text(app.call("restore_backup", {{"installId", install.id}, {"backupId", earlier}})), busy);
  // apply_plan and undo_journal test the same claim with their own text.
  const auto plan_claim = claim_run(app.shared(), "other", kPlanBusyText);
  // The claim is the same but the text is the caller's: kPlanBusyText speaks of a plan, the backup
  // commands of a plan or backup.
  ASSERT_FALSE(plan_claim.has_value());
  EXPECT_EQ(plan_claim.error().message, "another plan is already running");

  const Json list = value(app.call("list_backups", {{"installId", install.id}}));
  // Only the earlier archive counts; the one being written is not listed yet.
  ASSERT_EQ(list.at("items").size(), 1u);
  EXPECT_EQ(app.call("delete_backup", {{"installId", install.id}, {"backupId", earlier}}), Outcome(Json()));
  EXPECT_FALSE(fs::exists(backup_root() / earlier));

  const std::string made = value(finish()).at("id");
  EXPECT_TRUE(claim_free());
  EXPECT_EQ(backup_files(), std::set<std::string>{made});
}

TEST_F(PausedBackupTest, ACancelDuringTheBackupLeavesNoArchiveAndFreesTheClaim) {
  ASSERT_NO_FATAL_FAILURE(pause());
  // Sent while the backup waits inside its event, so the request is already there when finish()
  // lets it go on.
  EXPECT_EQ(app.call("cancel_apply"), Outcome(Json()));
  EXPECT_EQ(outcome_text(finish()), error_text(ApiCode::Cancelled, "cancelled: cancelled"));
  EXPECT_TRUE(backup_files().empty());  // neither an archive nor a ".part"
  EXPECT_TRUE(claim_free());
  // The request went with the claim: the next backup is not cancelled.
  EXPECT_FALSE(app.shared().state.lock()->run_cancel.has_value());
  EXPECT_EQ(create(install).at("kind"), "manual");
}

TEST_F(BackupCommandsTest, ABackupIsRefusedWhileAPlanRunHoldsTheClaim) {
  const Install install = portable("A");
  {
    auto plan_run = claim_run(app.shared(), "other", kPlanBusyText);
    ASSERT_TRUE(plan_run.has_value());
    EXPECT_EQ(outcome_text(app.call("create_backup", {{"installId", install.id}})),
              error_text(ApiCode::Unsupported, "another plan or backup is already running"));
    // The refused backup must leave the holder's name as it was, neither cleared nor replaced by
    // its own.
    EXPECT_EQ(app.shared().state.lock()->running, "other");
  }
  EXPECT_TRUE(backup_files().empty());
}

TEST_F(BackupCommandsTest, ACancelBeforeTheBackupOrADeleteHasNoEffect) {
  const Install install = portable("A");
  // With no run to stop, the command still answers null, and it must not leave a request behind
  // that would cancel the create on the next line.
  EXPECT_EQ(app.call("cancel_apply"), Outcome(Json()));
  const std::string id = create(install).at("id");
  EXPECT_FALSE(app.shared().state.lock()->run_cancel.has_value());

  EXPECT_EQ(app.call("cancel_apply"), Outcome(Json()));
  EXPECT_EQ(app.call("delete_backup", {{"installId", install.id}, {"backupId", id}}), Outcome(Json()));
  EXPECT_TRUE(backup_files().empty());
  // Nor on the backup after it.
  EXPECT_EQ(create(install).at("kind"), "manual");
}

TEST_F(BackupCommandsTest, ACopiedInArchiveOrALinkToOneNeedsTrust) {
  const Install install = portable("A");
  const std::string made = create(install).at("id");
  const std::string copied = "2020-01-01_00-00-00_copied.zip";
  const std::string link = "2020-01-02_00-00-00_link.zip";
  // The bytes equal those of a verified archive, so content alone cannot earn trust.
  fs::copy_file(backup_root() / made, backup_root() / copied);
  fs::create_symlink(backup_root() / made, backup_root() / link);

  std::set<std::string> listed;
  const Json list = value(app.call("list_backups", {{"installId", install.id}}));
  for (const auto& item : list.at("items")) {
    listed.insert(item.at("id"));
    // True for the archive made here and false for the copy.
    EXPECT_EQ(item.at("verified"), item.at("id") == made) << item.at("id");
  }
  // The link is left out of the listing, though restore and delete below still accept its name.
  EXPECT_EQ(listed, (std::set<std::string>{made, copied}));

  const std::string untrusted = error_text(
      ApiCode::Unsupported,
      "unsupported: this archive was not made by this manager on this computer; confirm that you trust it to "
      "restore it");
  // The link leads to a verified archive and is refused all the same: its target's standing does
  // not carry over.
  for (const std::string& name : {copied, link}) {
    EXPECT_EQ(outcome_text(app.call("restore_backup", {{"installId", install.id}, {"backupId", name}})), untrusted)
        << name;
  }
  const Json report = value(app.call(
      "restore_backup", {{"installId", install.id}, {"backupId", copied}, {"trustUnverified", true}}));
  EXPECT_GE(report.at("restored"), 1);

  EXPECT_EQ(app.call("delete_backup", {{"installId", install.id}, {"backupId", link}}), Outcome(Json()));
  // symlink_status looks at the link itself. A plain exists() on the path would follow it and
  // could not tell a removed link from one whose target is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(backup_root() / link)));
  EXPECT_TRUE(fs::is_regular_file(backup_root() / made));
}

TEST_F(BackupCommandsTest, TheClaimIsFreeAfterAFailedBackupOrRestore) {
  const Install install = portable("A");
  auto settings = store().settings();
  // The path is a regular file, so no archive can be written inside it and the backup has to fail.
  settings.backup_dir = lvkw_test::write_file(app.tmp() / "a-file", "x").string();
  ASSERT_TRUE(store().set_settings(settings));
  const Outcome failed = app.call("create_backup", {{"installId", install.id}});
  ASSERT_TRUE(std::holds_alternative<ApiError>(failed)) << outcome_text(failed);
  EXPECT_TRUE(claim_free());

  // Back to the default folder, which the final create needs in order to succeed.
  settings.backup_dir.clear();
  ASSERT_TRUE(store().set_settings(settings));
  EXPECT_EQ(outcome_text(app.call("restore_backup", {{"installId", install.id}, {"backupId", "none.zip"}})),
            error_text(ApiCode::NotFound, "not found: backup none.zip"));
  EXPECT_TRUE(claim_free());
  EXPECT_EQ(create(install).at("kind"), "manual");
}

}  // namespace
}  // namespace lvkw_app
