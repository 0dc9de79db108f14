// The command tests' own world: its resets between tests, its teardown of
// whatever a failing test left held, and the recording host.
#include "tests/support/app_world.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "core/detect/detect.hpp"
#include "core/net/policy.hpp"
#include "tests/support/fake_reaper.hpp"

namespace lvkw_test {
namespace {

namespace json = lvkw_core::util::json;
using json::Json;
using lvkw_app::Args;
using lvkw_app::ApiResult;
using lvkw_app::Context;
using lvkw_app::Outcome;
using namespace std::chrono_literals;
using Kind = RecordingHost::Entry::Kind;

constexpr auto kWait = 30s;  // only ever reached when something is broken

// A test that ends with a fetch held at a closed gate, an event held at the
// host and a folder dialog that never answers: destroying the world lets
// all three go and answer, and returns.
TEST(AppWorldTest, TeardownReleasesWhatATestLeftHeld) {
  // Declared outside the block because the answers arrive while the world is being destroyed; the
  // promises must outlive it.
  std::promise<Outcome> fetched, emitted, picked;
  auto fetched_answer = fetched.get_future();
  auto emitted_answer = emitted.get_future();
  auto picked_answer = picked.get_future();
  // The callback keeps a reference to its promise and sets it, which may happen only once per
  // promise.
  const auto to = [](std::promise<Outcome>& p) { return [&p](Outcome o) { p.set_value(std::move(o)); }; };
  {
    AppWorld app;
    // The test keeps no pointer to this gate, so nothing but the teardown can open it.
    app.fetcher().serve("https://github.com/i.xml", "index").hold_at(std::make_shared<Gate>());
    app.host().hold_event("progress");
    app.host().queue_folder(FolderAnswer::never_answers());
    app.override_handler("refresh_sources", [](Context& ctx, const Args&) -> ApiResult<Json> {
      return Json(ctx.services.catalog_fetcher("")->get("https://github.com/i.xml", 100).value());
    });
    // This handler gets stuck inside emit, as the host holds the event named "progress".
    app.override_handler("apply_plan", [](Context& ctx, const Args&) -> ApiResult<Json> {
      ctx.host.emit("progress", Json::object());
      return Json("emitted");
    });
    app.override_handler("pick_folder", [](Context& ctx, const Args&) -> ApiResult<Json> {
      // The channel has two ends: the host gets done to deliver the choice, and the handler waits
      // on the other. An empty result means that no choice came.
      auto [done, wait] = lvkw_app::folder_channel();
      if (!ctx.host.post_folder_dialog("Pick", std::move(done))) return Json("not posted");
      auto choice = wait.wait_for(ctx.services.folder_dialog_timeout);
      return Json(choice ? "answered" : "went away");
    });
    auto& commands = app.commands();
    // dispatch only reports that the command was taken on; the outcome comes later through the
    // callback.
    ASSERT_TRUE(commands.dispatch("refresh_sources", Json::parse(R"({"force":true})"), to(fetched)));
    ASSERT_TRUE(commands.dispatch("apply_plan", Json::parse(R"({"planId":"p1","dryRun":true})"), to(emitted)));
    ASSERT_TRUE(commands.dispatch("pick_folder", Json::parse(R"({"title":"t"})"), to(picked)));
    while (app.fetcher().in_flight() == 0) std::this_thread::yield();
    // Together with the loops around it, this makes sure that the three commands are really stuck
    // before the block ends. Otherwise the teardown might meet one that had not got that far, and
    // the test would prove less.
    ASSERT_TRUE(app.host().wait_held(kWait));
    while (app.host().count(Kind::Call, "folder_dialog") == 0) std::this_thread::yield();
    // The test ends here, as a failed assertion would end it.
  }
  // A wait of zero: the answer must be there by the time the destructor has returned, not shortly
  // after.
  ASSERT_EQ(fetched_answer.wait_for(0s), std::future_status::ready);
  // The released fetch still delivers its body rather than an error.
  EXPECT_EQ(std::get<Json>(fetched_answer.get()), "index");
  ASSERT_EQ(emitted_answer.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(std::get<Json>(emitted_answer.get()), "emitted");
  ASSERT_EQ(picked_answer.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(std::get<Json>(picked_answer.get()), "went away");
}

// What one test sets process-wide does not reach the next.
TEST(AppWorldTest, ProcessWideValuesStartClean) {
  {
    // The first world lives in a block of its own, so it is gone before the second is built. The
    // assertion inside shows that the approval took effect; without it the last check could pass
    // for nothing.
    AppWorld first;
    lvkw_core::net::set_approved_hosts({"example.org"});
    ASSERT_TRUE(lvkw_core::net::is_host_allowed("example.org"));
  }
  AppWorld second;
  EXPECT_FALSE(lvkw_core::net::is_host_allowed("example.org"));
}

// First no candidate folder holds a REAPER and nothing is found, then one is placed in a candidate
// folder and exactly that one is found.
TEST(AppWorldTest, DetectionSeesOnlyTheTemporaryCandidates) {
  {
    AppWorld app;
    EXPECT_TRUE(lvkw_core::detect::find_installs().empty());
    for (const auto& c : app.candidates()) {
      // rfind with position 0 tests for a prefix: the candidate's path has to begin with the
      // temporary folder's.
      EXPECT_EQ(c.dir.string().rfind(app.tmp().path().string(), 0), 0u) << c.dir;
    }
    // A REAPER in a folder detection does not look at stays unseen.
    make_fake_reaper(app.tmp() / "elsewhere" / "REAPER");
    EXPECT_TRUE(lvkw_core::detect::find_installs().empty());
  }
  for (std::size_t i = 0; i < 2; ++i) {
    // A new world for each round, so the REAPER made in the first candidate folder is not counted
    // in the second round.
    AppWorld app;
    const auto dir = app.candidates()[i].dir;
    make_fake_reaper(dir);
    const auto found = lvkw_core::detect::find_installs();
    ASSERT_EQ(found.size(), 1u) << dir;
    EXPECT_EQ(found[0].program_dir, dir);
  }
}

// The handler's event comes before its answer in the log, because it is emitted while the handler
// still runs and the answer is recorded after it returns.
TEST_F(AppFixture, OverrideRecordsAndAnswersReachTheLog) {
  app.override_handler("overview", [](Context& ctx, const Args& args) -> ApiResult<Json> {
    ctx.host.emit("sources_updated", Json::array());
    return Json(args.get<std::string>("installId"));
  });
  EXPECT_EQ(std::get<Json>(app.call("overview", Json::parse(R"({"installId":"standard"})"))), "standard");
  const auto log = app.host().log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].kind, Kind::Event);
  EXPECT_EQ(log[0].name, "sources_updated");
  EXPECT_EQ(log[1].kind, Kind::Answer);
  EXPECT_EQ(log[1].name, "overview");
  ASSERT_TRUE(log[1].answer);
  EXPECT_EQ(std::get<Json>(*log[1].answer), "standard");
}

// ---- RecordingHost ------------------------------------------------------

TEST(RecordingHostTest, FolderDialogsTakeTheQueuedAnswers) {
  RecordingHost host;
  host.queue_folder(FolderAnswer::chosen("/music"));
  host.queue_folder(FolderAnswer::cancelled());
  host.queue_folder(FolderAnswer::cannot_post());
  host.queue_folder(FolderAnswer::dropped());
  host.queue_folder(FolderAnswer::never_answers());
  host.queue_folder(FolderAnswer::never_answers());
  struct Case {
    bool posted;
    // Two kinds of empty: a FolderChoice without a path means the user cancelled, while nullopt
    // means that no answer came at all.
    std::optional<lvkw_app::FolderChoice> answer;
  };
  const std::vector<Case> cases = {
      {true, lvkw_app::FolderChoice("/music")},
      {true, lvkw_app::FolderChoice()},
      {false, std::nullopt},
      {true, std::nullopt},  // went away: seen at once, not after the time limit
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto [done, wait] = lvkw_app::folder_channel();
    EXPECT_EQ(host.post_folder_dialog("Pick " + std::to_string(i), std::move(done)), cases[i].posted) << i;
    // A dialog that could not be posted has no answer to wait for.
    if (cases[i].posted) {
      EXPECT_EQ(wait.wait_for(kWait), cases[i].answer) << i;
    }
  }

  // The two that never answer: one answered by the test, one dropped by
  // release_all; neither has an answer before.
  auto [done1, wait1] = lvkw_app::folder_channel();
  auto [done2, wait2] = lvkw_app::folder_channel();
  EXPECT_TRUE(host.post_folder_dialog("kept 1", std::move(done1)));
  EXPECT_TRUE(host.post_folder_dialog("kept 2", std::move(done2)));
  // A wait of zero only looks: the dialog is still open.
  EXPECT_EQ(wait1.wait_for(0ms), std::nullopt);
  // Answers the kept dialog posted first, so wait1 gets the path and the second stays open.
  EXPECT_TRUE(host.answer_kept_dialog("/later"));
  EXPECT_EQ(wait1.wait_for(kWait), std::optional<lvkw_app::FolderChoice>("/later"));
  host.release_all();
  EXPECT_EQ(wait2.wait_for(kWait), std::nullopt);
  // release_all has dropped the remaining dialog, so there is none left to answer.
  EXPECT_FALSE(host.answer_kept_dialog("/none"));

  // Nothing queued: the user cancels.
  auto [done3, wait3] = lvkw_app::folder_channel();
  EXPECT_TRUE(host.post_folder_dialog("empty queue", std::move(done3)));
  EXPECT_EQ(wait3.wait_for(kWait), std::optional<lvkw_app::FolderChoice>(lvkw_app::FolderChoice()));
  // Four from the table, two kept and one with the empty queue make 7. The one that could not be
  // posted counts too.
  EXPECT_EQ(host.count(Kind::Call, "folder_dialog"), 7u);
}

// A result set for one opener stays until it is replaced and does not touch the others:
// open_detached, for which none was set, succeeds.
TEST(RecordingHostTest, OpenersAnswerWhatTheTestSet) {
  RecordingHost host;
  host.set_opener_result(Opener::Url, std::unexpected(std::string("Operation not supported")));
  host.set_opener_result(Opener::Reveal, std::unexpected(std::string("no file manager")));
  EXPECT_EQ(host.open_url("https://reaper.fm"), std::unexpected(std::string("Operation not supported")));
  EXPECT_TRUE(host.open_detached("/tmp/a.zip").has_value());
  EXPECT_EQ(host.reveal("/tmp/b"), std::unexpected(std::string("no file manager")));
  // An empty expected value is success, so it takes back the failure set above.
  host.set_opener_result(Opener::Url, {});
  EXPECT_TRUE(host.open_url("https://reaper.fm/x").has_value());
  host.exit(3);
  std::vector<std::pair<std::string, Json>> calls;
  for (const auto& e : host.log()) calls.emplace_back(e.name, e.payload);
  // Calls that failed are logged as well, in the order they were made, with the argument as
  // payload.
  EXPECT_EQ(calls, (std::vector<std::pair<std::string, Json>>{{"open_url", "https://reaper.fm"},
                                                               {"open_detached", "/tmp/a.zip"},
                                                               {"reveal", "/tmp/b"},
                                                               {"open_url", "https://reaper.fm/x"},
                                                               {"exit", 3}}));
}

// A hold lets the first n events of its name through, then keeps the next
// inside emit until released; other events pass.
TEST(RecordingHostTest, HoldAfterTheFirstEvents) {
  RecordingHost host;
  host.hold_event("progress", 2);
  // The events need a thread of their own, since emit does not return while its event is held.
  // Rounds 0 and 1 pass, then "progress" 2 is held, so "other" 2 is not sent yet.
  std::thread sender([&] {
    for (int i = 0; i < 4; ++i) {
      host.emit("progress", i);
      host.emit("other", i);
    }
  });
  ASSERT_TRUE(host.wait_held(kWait));
  EXPECT_TRUE(host.wait_for("other", 2, kWait));
  // The held event is not in the log until it is let go, so only 0 and 1 show.
  EXPECT_EQ(host.events("progress"), (std::vector<Json>{0, 1}));
  EXPECT_EQ(host.events("other"), (std::vector<Json>{0, 1}));
  // Must come before join, which would otherwise wait for a thread stuck in emit.
  host.release_hold();
  sender.join();
  EXPECT_EQ(host.events("progress"), (std::vector<Json>{0, 1, 2, 3}));
  // After join the sender has finished, so a wait of zero is enough: four events are there, and a
  // fifth will not come.
  EXPECT_TRUE(host.wait_for("other", 4, 0ms));
  EXPECT_FALSE(host.wait_for("other", 5, 0ms));
}

}  // namespace
}  // namespace lvkw_test
