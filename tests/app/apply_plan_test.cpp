/*
 * Drives the apply_plan command through a whole app world: plans are put straight into the shared
 * state, the command is called by name, and the tests read its answer, the host's log, the
 * journals and the files on disk. Two pieces of shared state matter throughout: the stored plans,
 * which a real run uses up, and the run claim, which lets one plan run at a time. A refusal before
 * the claim leaves both as they were, while a run that has started ends with apply_done and a free
 * claim. The last test follows one script from adding an installation to undoing the change.
 */
#include "app/commands/apply_plan.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "app/install_lookup.hpp"
#include "core/detect/detect.hpp"
#include "core/exec/journals.hpp"
#include "core/manager/store.hpp"
#include "core/net/net.hpp"
#include "tests/support/app_world.hpp"
#include "tests/support/command_checks.hpp"
#include "tests/support/fake_reaper.hpp"
#include "tests/support/plan_runs.hpp"
#include "tests/support/running_reaper.hpp"
#include "tests/support/zip.hpp"

namespace lvkw_app {
namespace {

namespace fs = std::filesystem;
namespace plan = lvkw_core::plan;
using lvkw_core::manager::Store;
using lvkw_core::model::Install;
using lvkw_core::util::json::Json;
using lvkw_test::outcome_text;
using LogEntry = lvkw_test::RecordingHost::Entry;

// The installation is made from app.tmp(), which works because app belongs to the base class and
// so exists before the members here.
class ApplyPlanTest : public lvkw_test::AppFixture {
 protected:
  Install install = lvkw_test::registered_portable(app.tmp() / "Studio");

  std::string stored(plan::Plan p, const Install& target, bool new_install = false) {
    return lvkw_test::stored_plan(app.shared(), std::move(p), target, new_install);
  }
  std::string stored_ini(const std::vector<std::string>& keys) {
    return stored(lvkw_test::ini_plan(install, "Settings", keys), install);
  }
  Outcome apply(const std::string& id, bool dry = false) {
    return app.call("apply_plan", {{"planId", id}, {"dryRun", dry}});
  }
  // The lock is a temporary that ends with the full expression, so a check does not hold the state
  // during the next command call.
  bool stored_now(const std::string& id) { return app.shared().state.lock()->plans.contains(id); }
  bool claim_free() { return !app.shared().state.lock()->running.has_value(); }
  std::size_t events(std::string_view name) { return app.host().count(LogEntry::Kind::Event, name); }
  // Is an error answer with this code and text.
  static std::string error(ApiCode code, std::string_view message) { return lvkw_test::error_text(code, message); }

  static Json value(const Outcome& outcome) {
    // ADD_FAILURE records the error answer and goes on, since the ASSERT macros cannot be used in
    // a function that returns a value. The caller then gets a null Json.
    if (const auto* json = std::get_if<Json>(&outcome)) return *json;
    ADD_FAILURE() << outcome_text(outcome);
    return Json();
  }

  // The new portable installation of the setup wizard at `dir`: REAPER's
  // archive downloaded, unpacked and installed there.
  std::pair<plan::Plan, Install> new_portable(const fs::path& dir) {
    // The target is only described here and not stored, so a test passes it on with new_install
    // set and makes the folder itself if it needs one.
    Install target;
    target.id = lvkw_core::detect::folder_install_id(dir);
    target.label = "New";
    target.kind = lvkw_core::model::InstallKind::Portable;
    target.program_dir = dir;
    target.resource_dir = dir;
    plan::Plan p(target.id, "Install REAPER");
    // The steps are chained by name: the download is saved as reaper.tar.xz, Extract unpacks that
    // to reaper, and the installer step takes reaper as its source and dir as its goal.
    p.steps = {plan::Download{kArchiveUrl, std::nullopt, "reaper.tar.xz", std::nullopt},
               plan::Extract{"reaper.tar.xz", "reaper"},
               plan::RunReaperInstaller{"reaper", true, dir.string(), false}};
    p.finalize();
    return {p, target};
  }
  static constexpr const char* kArchiveUrl = "https://www.reaper.fm/files/7.x/reaper742_linux_x86_64.tar.xz";

  bool registered(const std::string& id) {
    for (const Install& i : Store::open_default()->installs()) {
      if (i.id == id) return true;
    }
    return false;
  }
};

// An empty plan still gets a journal id and one progress event, 0 of 0 at 100 percent.
TEST_F(ApplyPlanTest, AnEmptyPlanSendsOneProgressThenApplyDoneThenAnswers) {
  const std::string id = stored(plan::Plan(install.id, "Nothing"), install);
  const Json view = value(apply(id));
  EXPECT_EQ(view.at("steps"), 0);
  EXPECT_EQ(view.at("canUndo"), false);
  EXPECT_EQ(view.at("complete"), true);
  EXPECT_EQ(view.at("undone"), false);
  EXPECT_EQ(view.at("title"), "Nothing");
  EXPECT_EQ(view.at("installId"), install.id);

  std::vector<std::string> order;
  // The host logs events and answers in one list. The answer stands there under the command's
  // name, so this order shows that apply_done was sent before the command answered.
  for (const LogEntry& e : app.host().log()) order.push_back(e.name);
  EXPECT_EQ(order, (std::vector<std::string>{"progress", "apply_done", "apply_plan"}));
  const auto progress = app.host().events("progress");
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].dump(),
            R"({"bytesDone":null,"count":0,"index":0,"label":"Done","log":"Done","percent":100,"planId":")" + id +
                R"("})");
  EXPECT_EQ(app.host().events("apply_done").at(0),
            (Json{{"error", nullptr}, {"journalId", view.at("id")}, {"ok", true}, {"planId", id}}));
}

TEST_F(ApplyPlanTest, DryRunsAnswerAtOnceAndKeepThePlan) {
  const std::string id = stored_ini({"a", "b"});
  {
    // The claim belongs to another run, which is then cancelled. Dry runs must neither be refused
    // because of the claim nor stop because of the flag.
    auto busy = claim_run(app.shared(), "someone");
    ASSERT_TRUE(busy);
    EXPECT_EQ(app.call("cancel_apply"), Outcome(Json()));
    for (int i = 0; i < 2; ++i) {
      const Json view = value(apply(id, true));
      EXPECT_TRUE(std::regex_match(view.at("id").get<std::string>(), std::regex("dry-[0-9]+")));
      EXPECT_TRUE(std::regex_match(view.at("time").get<std::string>(),
                                   std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z")));
      // id and time differ from run to run, so they are taken from the answer itself. update then
      // sets the six fields with known values; if one was missing or different in the answer, the
      // two dumps differ.
      Json expected = view;
      expected.update(Json{{"canUndo", false}, {"complete", true}, {"installId", install.id}, {"steps", 2},
                           {"title", "Dry run: Settings"}, {"undone", false}});
      EXPECT_EQ(view.dump(), expected.dump());
    }
    // Still set after both dry runs, so they did not reset the flag of the run that holds the
    // claim.
    EXPECT_TRUE(busy->cancel_flag().load());
  }
  EXPECT_TRUE(stored_now(id));
  EXPECT_EQ(events("progress"), 0u);
  // The event names no journal, although the answer itself carries a dry- id.
  const Json done{{"error", nullptr}, {"journalId", nullptr}, {"ok", true}, {"planId", id}};
  EXPECT_EQ(app.host().events("apply_done"), (std::vector<Json>{done, done}));
  EXPECT_EQ(lvkw_test::ini_value(install, "a"), "");
}

TEST_F(ApplyPlanTest, ABusyRefusalKeepsThePlanAndARealRunUsesItUp) {
  const std::string ok_id = stored_ini({"a"});
  {
    // The claim ends with this block, which is what lets the same plan run right after it.
    auto busy = claim_run(app.shared(), "someone");
    ASSERT_TRUE(busy);
    EXPECT_EQ(outcome_text(apply(ok_id)), error(ApiCode::Unsupported, "another plan is already running"));
  }
  EXPECT_TRUE(app.host().log().size() == 1u);  // the answer alone
  EXPECT_TRUE(stored_now(ok_id));
  EXPECT_EQ(value(apply(ok_id)).at("canUndo"), true);
  EXPECT_EQ(lvkw_test::ini_value(install, "a"), "on");

  // A run that fails uses its plan up just the same.
  plan::Plan failing(install.id, "Broken");
  // The fetcher was given nothing to serve for this address, so the run fails at its download.
  failing.steps = {plan::Download{"https://files.example/missing.zip", std::nullopt, "m.zip", std::nullopt}};
  failing.finalize();
  const std::string failed_id = stored(failing, install);
  EXPECT_EQ(std::get<ApiError>(apply(failed_id)).code, ApiCode::Offline);

  for (const std::string& id : {ok_id, failed_id}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(outcome_text(apply(id)), error(ApiCode::NotFound, "plan not found"));
    EXPECT_EQ(outcome_text(app.call("approve_plan_hosts", {{"planId", id}})),
              error(ApiCode::NotFound, "plan not found"));
  }
  // One for the run that worked and one for the run that failed; the busy refusal and the "plan
  // not found" answers sent none.
  EXPECT_EQ(events("apply_done"), 2u);
  EXPECT_TRUE(claim_free());
}

// An installation has to be listed for its journal to be undone later, so it is registered as soon
// as a run id exists, even if the run then fails. A run refused earlier must leave no entry
// behind. The blocks cover a refusal, a failed run, and a failed run whose registration fails too.
TEST_F(ApplyPlanTest, ANewInstallationIsRegisteredOnlyOnceItsRunHadAnId) {
  // REAPER already runs from the target folder: refused before the run id.
  {
    const fs::path dir = app.tmp() / "Running";
    auto [p, target] = new_portable(dir);
    fs::create_directories(dir);
    // Stands in for a REAPER started from dir and has to live until the answer has come.
    lvkw_test::RunningReaper running(dir);
    const Outcome answer = apply(stored(p, target, true));
    ASSERT_TRUE(std::holds_alternative<ApiError>(answer)) << outcome_text(answer);
    EXPECT_EQ(std::get<ApiError>(answer).code, ApiCode::ReaperRunning);
    EXPECT_FALSE(registered(target.id));
    // Unlike the busy refusal, this one does send apply_done, with a null journalId because no run
    // id had been given yet.
    EXPECT_EQ(app.host().events("apply_done").back().at("journalId"), nullptr);
  }
  // The archive's download fails after the run id.
  {
    const fs::path dir = app.tmp() / "Failing";
    auto [p, target] = new_portable(dir);
    const Outcome answer = apply(stored(p, target, true));
    EXPECT_EQ(outcome_text(answer), error(ApiCode::Offline, "network: " + std::string(kArchiveUrl) + ": HTTP 404"));
    EXPECT_TRUE(registered(target.id));
    // The host's log still holds the event of the block before, so the newest one is read.
    const Json done = app.host().events("apply_done").back();
    EXPECT_EQ(done.at("ok"), false);
    const auto journals = lvkw_core::exec::list_journals(target);
    ASSERT_EQ(journals.size(), 1u);
    EXPECT_EQ(done.at("journalId"), journals[0].id);
  }
  // The same with an installations file that cannot be written.
  {
    const fs::path dir = app.tmp() / "Unlisted";
    auto [p, target] = new_portable(dir);
    const fs::path installs = Store::open_default()->dir() / "installs.json";
    // A directory under the file's name makes the write fail whatever rights the tests run with; a
    // read-only file would not stop root.
    fs::remove(installs);
    fs::create_directories(installs);
    // Stored before the capture starts, so that the captured text is the output of the apply
    // alone.
    const std::string id = stored(p, target, true);
    testing::internal::CaptureStderr();
    const Outcome answer = apply(id);
    const std::string err = testing::internal::GetCapturedStderr();
    // The same answer as in the block before: a failed registration gives one line of warning and
    // does not replace the error of the run.
    EXPECT_EQ(outcome_text(answer), error(ApiCode::Offline, "network: " + std::string(kArchiveUrl) + ": HTTP 404"));
    EXPECT_TRUE(err.starts_with("lvkw: could not register installation for undo: ")) << err;
    EXPECT_TRUE(err.ends_with("\n"));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  }
  EXPECT_TRUE(claim_free());
}

TEST_F(ApplyPlanTest, ARunOfDownloadsAndExtractionsLeavesNothingToUndo) {
  const fs::path zip = lvkw_test::make_zip(app.tmp() / "a.zip", {{"a.txt", "a"}});
  app.fetcher().serve("https://files.example/a.zip", lvkw_test::read_file(zip));
  plan::Plan p(install.id, "Fetch");
  p.steps = {plan::Download{"https://files.example/a.zip", std::nullopt, "a.zip", std::nullopt},
             plan::Extract{"a.zip", "a"}};
  p.finalize();
  const std::string id = stored(p, install);
  // A dry run counts the planned steps, here 2, while the real answer below leaves out the
  // download and the extraction and comes to 0. The dry run also keeps the plan, so the same id
  // can be applied next.
  EXPECT_EQ(value(apply(id, true)).at("steps"), 2);
  const Json view = value(apply(id));
  EXPECT_EQ(view.at("steps"), 0);
  EXPECT_EQ(view.at("canUndo"), false);
  EXPECT_EQ(view.at("undone"), false);
}

TEST_F(ApplyPlanTest, ACancelGivenWhileIdleDoesNotStopTheNextRun) {
  // With no run there is no flag to set, so the cancel answers null and leaves nothing behind. If
  // it were remembered, it would stop the two steps below.
  EXPECT_EQ(app.call("cancel_apply"), Outcome(Json()));
  const Json view = value(apply(stored_ini({"a", "b"})));
  EXPECT_EQ(view.at("complete"), true);
  EXPECT_EQ(view.at("steps"), 2);
  EXPECT_FALSE(app.shared().state.lock()->run_cancel.has_value());
}

TEST_F(ApplyPlanTest, ACancelDuringTheRunStopsItAndFreesTheClaim) {
  const std::string id = stored_ini({"a", "b", "c"});
  // Without the hold, the three small steps could be over before the cancel arrives. The order
  // matters: set the hold, start the run, wait until it stands in its progress event, cancel, and
  // only then release it.
  app.host().hold_event("progress", 1);
  // invoke hands back a future, so this thread stays free to cancel, where app.call would wait for
  // the answer.
  auto answer = app.commands().invoke("apply_plan", {{"planId", id}, {"dryRun", false}});
  ASSERT_TRUE(app.host().wait_held(lvkw_test::kAnswerTimeout));
  EXPECT_EQ(app.call("cancel_apply"), Outcome(Json()));
  app.host().release_hold();
  ASSERT_EQ(answer.wait_for(lvkw_test::kAnswerTimeout), std::future_status::ready);
  EXPECT_EQ(outcome_text(answer.get()), error(ApiCode::Cancelled, "cancelled: cancelled"));

  const Json done = app.host().events("apply_done").at(0);
  EXPECT_EQ(done.at("ok"), false);
  EXPECT_EQ(done.at("error"), (Json{{"code", "cancelled"}, {"message", "cancelled: cancelled"}}));
  // The stopped run keeps its journal, marked as not complete, and apply_done names it, so what
  // was done before the cancel can still be found.
  const auto journals = lvkw_core::exec::list_journals(install);
  ASSERT_EQ(journals.size(), 1u);
  EXPECT_EQ(done.at("journalId"), journals[0].id);
  EXPECT_FALSE(journals[0].complete);
  // c belongs to the last step. Whether the earlier keys were written before the stop is left open
  // here.
  EXPECT_EQ(lvkw_test::ini_value(install, "c"), "");

  EXPECT_TRUE(claim_free());
  // A second run shows that neither the claim nor the cancel flag of the first one is left over.
  EXPECT_EQ(value(apply(stored_ini({"d"}))).at("complete"), true);
}

// The folder gone between planning and applying (a drive unplugged): the
// run is refused before the claim with the drawer's reason, the plan stays,
// and nothing is made where the folder was.
TEST_F(ApplyPlanTest, AFolderGoneSinceThePlanIsRefusedAndNotMadeAgain) {
  const std::string id = stored_ini({"a"});
  fs::remove_all(install.resource_dir);
  EXPECT_EQ(outcome_text(apply(id)),
            error(ApiCode::NotFound, "The folder of " + install.label + " is not reachable (" +
                                         install.resource_dir.string() +
                                         "). Plans are blocked until it is found."));
  EXPECT_EQ(app.host().log().size(), 1u);  // the answer alone
  EXPECT_TRUE(stored_now(id));
  EXPECT_TRUE(claim_free());
  EXPECT_FALSE(fs::exists(install.resource_dir));
}

TEST_F(ApplyPlanTest, OfflineModeRefusesARunThatWouldDownload) {
  auto store = Store::open_default();
  auto settings = store->settings();
  settings.offline = true;
  ASSERT_TRUE(store->set_settings(settings));
  plan::Plan p(install.id, "Fetch");
  // One download is enough for the whole plan to be refused, though its second step is local.
  p.steps = {plan::Download{"https://files.example/a.zip", std::nullopt, "a.zip", std::nullopt},
             plan::IniSet{"reaper.ini", "lvkw", "a", "on"}};
  p.finalize();
  const std::string id = stored(p, install);
  EXPECT_EQ(outcome_text(apply(id)), error(ApiCode::Offline, "network: offline mode is on"));
  EXPECT_EQ(app.host().log().size(), 1u);  // the answer alone
  EXPECT_TRUE(stored_now(id));
  EXPECT_TRUE(claim_free());
  // A dry run fetches nothing, so offline mode does not refuse it, and the refused plan is still
  // there to be tried.
  EXPECT_EQ(value(apply(id, true)).at("steps"), 2);
  // A plan that changes only local files still runs.
  EXPECT_EQ(value(apply(stored_ini({"b"}))).at("complete"), true);
}

}  // namespace
}  // namespace lvkw_app

namespace lvkw_app {
namespace {

// The road of a change through the commands: an installation added, a plan
// of one script approved, tried dry, applied, listed and undone.
TEST(ApplyRoadTest, AScriptIsInstalledListedAndUndone) {
  lvkw_test::AppWorld app;
  const auto reaper = lvkw_test::make_fake_reaper(app.tmp() / "Studio", {.portable = true});
  const Outcome added = app.call("add_install", {{"dir", reaper.program_dir.string()}});
  ASSERT_TRUE(std::holds_alternative<Json>(added)) << outcome_text(added);
  // Reads back what add_install saved; value() throws, and so fails the test, if the installation
  // is not found.
  const Install install = find_install(std::get<Json>(added).at("id").get<std::string>()).value();

  const std::string body = "-- a script\n";
  // The digest is taken from the served bytes and handed to all three steps, so the body can be
  // changed without touching the plan.
  const std::string sha = lvkw_core::net::sha256_hex(body);
  app.fetcher().serve("https://files.example/a.lua", body);
  plan::Plan p(install.id, "Install a");
  p.steps = {plan::Download{"https://files.example/a.lua", sha, "a.lua", std::nullopt},
             plan::PlaceFile{"a.lua", "Scripts/LV/a.lua", sha},
             plan::StateRecord{"pkg:a", "1.0", {{"Scripts/LV/a.lua", sha}}}};
  p.finalize();
  const std::string id = lvkw_test::stored_plan(app.shared(), p, install);
  const Outcome approved = app.call("approve_plan_hosts", {{"planId", id}});
  ASSERT_TRUE(std::holds_alternative<Json>(approved)) << outcome_text(approved);
  EXPECT_EQ(std::get<Json>(approved).at("blocked"), nullptr);

  const fs::path script = install.resource_dir / "Scripts/LV/a.lua";
  const Outcome dry = app.call("apply_plan", {{"planId", id}, {"dryRun", true}});
  ASSERT_TRUE(std::holds_alternative<Json>(dry)) << outcome_text(dry);
  EXPECT_FALSE(fs::exists(script));
  const Outcome ran = app.call("apply_plan", {{"planId", id}, {"dryRun", false}});
  ASSERT_TRUE(std::holds_alternative<Json>(ran)) << outcome_text(ran);
  EXPECT_EQ(lvkw_test::read_file(script), body);
  const std::string journal = std::get<Json>(ran).at("id");

  // Calls the command anew each time, so the checks after the undo see the changed entry and not
  // an old copy.
  const auto listing = [&] { return std::get<Json>(app.call("list_journals", {{"installId", install.id}})); };
  // The list holds one entry, equal field for field to the view the run answered with.
  EXPECT_EQ(listing(), Json::array({std::get<Json>(ran)}));
  EXPECT_EQ(listing()[0].at("canUndo"), true);
  const Outcome undone = app.call("undo_journal", {{"installId", install.id}, {"journalId", journal}});
  // Two of the three steps are reverted, the placed file and the state record; the download has
  // nothing to take back in the installation.
  EXPECT_EQ(outcome_text(undone), lvkw_test::value_text(Json{{"reverted", 2}, {"skipped", Json::array()}}));
  EXPECT_FALSE(fs::exists(script));
  EXPECT_EQ(listing()[0].at("undone"), true);
  EXPECT_EQ(listing()[0].at("canUndo"), false);
}

}  // namespace
}  // namespace lvkw_app
