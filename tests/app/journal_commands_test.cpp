/*
 * Drives the listing and undoing of change journals from two sides. The view tests build journals
 * in memory and check which one is offered for undo and how one is turned into JSON. The command
 * tests go through a fixture that registers a portable installation, applies real plans to it and
 * hands the resulting journal ids on to the undo command. They then read back the listing, the ini
 * file, the journal files and the run claim, so an apply has to come before anything that lists or
 * undoes.
 */
#include "app/commands/journal_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/journal_view.hpp"
#include "core/exec/exec.hpp"
#include "core/exec/journals.hpp"
#include "tests/support/app_world.hpp"
#include "tests/support/command_checks.hpp"
#include "tests/support/fake_reaper.hpp"
#include "tests/support/plan_runs.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_app {
namespace {

namespace fs = std::filesystem;
namespace plan = lvkw_core::plan;
using lvkw_core::model::Install;
using lvkw_core::util::json::Json;
using lvkw_test::outcome_text;

// The undo-offer flags of a listing, newest first.
std::vector<bool> offer_flags(const Json& views) {
  // Flags keep the order of the listing, so index 0 belongs to the newest journal. A view without
  // `canUndo` makes `at` throw, which fails the test instead of counting as false.
  std::vector<bool> out;
  for (const Json& v : views) out.push_back(v.at("canUndo").get<bool>());
  return out;
}

struct OfferCase {
  std::string name;
  // Per journal, newest first: 'u' undone, 'e' no applied steps, 'p' pruned,
  // 't' untrusted, '.' plain.
  std::string journals;
  std::vector<bool> expected;
};

TEST(JournalViewTest, OnlyTheNewestUndoableJournalOffersUndo) {
  // The search goes from newest to oldest and stops at the first journal that settles it. In "u.."
  // the undone one is passed over, the second takes the offer and the third gets none, hence
  // false, true, false. In "up." the undone one is passed over too, but the pruned one ends the
  // search, so the plain journal behind it gets nothing.
  const std::vector<OfferCase> cases{
      {"the newest qualifies", "..", {true, false}},
      {"the newest undone", "u..", {false, true, false}},
      {"the newest without applied steps", "e.", {false, true}},
      {"a pruned journal never qualifies", "p", {false}},
      {"nothing older than a pruned change", "up.", {false, false, false}},
      {"a planted copy is passed over", "t.", {false, true}},
      {"none", "ue", {false, false}},
  };
  for (const OfferCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<plan::Journal> journals;
    for (char kind : c.journals) {
      plan::Journal j;
      // Ids fall as the list grows, to agree with the newest-first order: the first journal gets
      // 20300109, the second 20300108. The unsigned subtraction holds for at most ten journals in
      // a case.
      j.id = "2030010" + std::to_string(9 - journals.size()) + "-000000-000-0001-00";
      j.trusted = kind != 't';
      j.undone = kind == 'u';
      j.backup_pruned = kind == 'p';
      // One applied step is enough to qualify, even one whose undo record is `UndoNone`; 'e'
      // leaves the list empty.
      if (kind != 'e') j.applied.push_back({plan::IniSet{"reaper.ini", "s", "k", "v"}, plan::UndoNone{}});
      journals.push_back(j);
    }
    EXPECT_EQ(offer_flags(journal_views(journals)), c.expected);
  }
}

TEST(JournalViewTest, HasItsKeysInOrder) {
  plan::Journal j;
  j.id = "20300101-000000-000-0001-00";
  j.time = "2030-01-01T00:00:00Z";
  j.install_id = "standard";
  j.title = "Install a";
  // Only the number of steps reaches the view, so two default-built ones are enough to give
  // `"steps":2`.
  j.applied.resize(2);
  j.complete = true;
  j.backup_pruned = true;
  // The offer is passed in and shown as given: this journal is pruned, yet `canUndo` stays true,
  // because the choice is made over the whole list in `journal_views`. Comparing the dumped text,
  // not the parsed value, also pins the key order and shows that the pruned flag is not part of
  // the output.
  EXPECT_EQ(journal_view(j, true).dump(),
            R"({"canUndo":true,"complete":true,"id":"20300101-000000-000-0001-00","installId":"standard",)"
            R"("steps":2,"time":"2030-01-01T00:00:00Z","title":"Install a","undone":false})");
}

class JournalCommandsTest : public lvkw_test::AppFixture {
 protected:
  // Members are built in the order they are declared: `app` comes from the base class, `install`
  // needs its temporary folder, and `journal_dir` needs `install`. Moving `journal_dir` up would
  // read an installation that is not built yet.
  Install install = lvkw_test::registered_portable(app.tmp() / "Studio");
  fs::path journal_dir = install.resource_dir / lvkw_core::exec::kAppDirName / "journal";

  // Applies a plan setting `keys` and answers the journal's id.
  std::string applied(const std::vector<std::string>& keys, const std::vector<plan::Step>& extra = {}) {
    // The title uses the first key, so `keys` must not be empty.
    plan::Plan p = lvkw_test::ini_plan(install, "Set " + keys.front(), keys);
    p.steps.insert(p.steps.end(), extra.begin(), extra.end());
    // Finalizing waits until the extra steps are in, so that it sees the complete plan.
    p.finalize();
    const Outcome answer =
        app.call("apply_plan", {{"planId", lvkw_test::stored_plan(app.shared(), p, install)}, {"dryRun", false}});
    // ASSERT cannot be used in a function that returns a value. If the apply failed, this prints
    // the error and the `std::get` below throws, which ends the test.
    EXPECT_TRUE(std::holds_alternative<Json>(answer)) << outcome_text(answer);
    return std::get<Json>(answer).at("id").get<std::string>();
  }
  Json listed() {
    const Outcome answer = app.call("list_journals", {{"installId", install.id}});
    EXPECT_TRUE(std::holds_alternative<Json>(answer)) << outcome_text(answer);
    // A failed listing is reported above and then answered as an empty array, so callers still get
    // something they can measure.
    return std::holds_alternative<Json>(answer) ? std::get<Json>(answer) : Json::array();
  }
  Outcome undo(const std::string& journal_id, const std::string& install_id = "") {
    return app.call("undo_journal",
                    {{"installId", install_id.empty() ? install.id : install_id}, {"journalId", journal_id}});
  }
  // The lock is a temporary that lasts until the end of the expression, so `running` is read while
  // it is held. Tests call this after an undo to see that the claim was given back, whether the
  // undo succeeded or was refused.
  bool claim_free() { return !app.shared().state.lock()->running.has_value(); }
  std::size_t event_count() {
    const auto log = app.host().log();
    return std::ranges::count_if(log, [](const auto& e) { return e.kind == lvkw_test::RecordingHost::Entry::Kind::Event; });
  }
  static std::string error(ApiCode code, std::string_view message) { return lvkw_test::error_text(code, message); }
  // Rewrites the journal `id` through `change`.
  void edit_journal(const std::string& id, const std::function<void(plan::Journal&)>& change) {
    // ASSERT leaves only this helper, not the calling test, so a failed read or write is recorded
    // and the test carries on with the journal as it was.
    auto j = lvkw_core::exec::read_journal(install.resource_dir, id);
    ASSERT_TRUE(j) << j.error().message();
    change(*j);
    ASSERT_TRUE(lvkw_core::exec::write_journal(install.resource_dir, *j));
  }
};

TEST_F(JournalCommandsTest, ListsNewestFirstAndUndoesTheNewest) {
  EXPECT_EQ(listed(), Json::array());
  const std::string older = applied({"a"});
  const std::string newer = applied({"b", "c"});
  // Counted after both applies, so that whatever they sent is already included and the comparison
  // at the end covers only listings and undos.
  const std::size_t events = event_count();
  Json list = listed();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].at("id"), newer);
  EXPECT_EQ(list[0].at("steps"), 2);
  EXPECT_EQ(offer_flags(list), (std::vector<bool>{true, false}));

  // The refusal depends on what is newer, not on the older journal itself: once the newer one is
  // undone, the offer moves to this one, as the second set of flags shows.
  EXPECT_EQ(outcome_text(undo(older)),
            error(ApiCode::Unsupported, "unsupported: only the most recent change can be undone"));
  EXPECT_TRUE(claim_free());
  // Two steps are reverted because the newer plan set both `b` and `c`; `a` belongs to the older
  // plan and must stay "on".
  EXPECT_EQ(outcome_text(undo(newer)), lvkw_test::value_text(Json{{"reverted", 2}, {"skipped", Json::array()}}));
  EXPECT_EQ(lvkw_test::ini_value(install, "b"), "");
  EXPECT_EQ(lvkw_test::ini_value(install, "a"), "on");
  list = listed();
  EXPECT_EQ(list[0].at("undone"), true);
  EXPECT_EQ(offer_flags(list), (std::vector<bool>{false, true}));
  EXPECT_EQ(outcome_text(undo(newer)), error(ApiCode::Other, "journal already undone"));
  EXPECT_TRUE(claim_free());
  EXPECT_EQ(event_count(), events);  // listings and undos send none
}

TEST_F(JournalCommandsTest, RefusalsOfUndo) {
  const std::string id = applied({"a"});
  EXPECT_EQ(outcome_text(app.call("list_journals", {{"installId", "p-000000000000"}})),
            error(ApiCode::NotFound, "installation not found"));
  EXPECT_EQ(outcome_text(undo(id, "p-000000000000")), error(ApiCode::NotFound, "installation not found"));

  const Install other = lvkw_test::registered_portable(app.tmp() / "Other");
  // The id is real but belongs to the first installation. Journals are looked up within the
  // installation named in the call.
  EXPECT_EQ(outcome_text(undo(id, other.id)), error(ApiCode::NotFound, "journal not found"));
  {
    // The claim lives as long as `busy`. The inner block ends it, so that the next undo gets past
    // the running check and is refused for the pruned backup instead.
    auto busy = claim_run(app.shared(), "someone");
    ASSERT_TRUE(busy);
    EXPECT_EQ(outcome_text(undo(id)), error(ApiCode::Unsupported, "another plan is already running"));
  }
  edit_journal(id, [](plan::Journal& j) { j.backup_pruned = true; });
  EXPECT_EQ(outcome_text(undo(id)), error(ApiCode::Unsupported, "unsupported: backup of this change was pruned"));
  EXPECT_EQ(offer_flags(listed()), std::vector<bool>{false});
  // After all the refusals the setting is still in place, so none of them reverted part of the
  // change.
  EXPECT_EQ(lvkw_test::ini_value(install, "a"), "on");
  EXPECT_TRUE(claim_free());
}

TEST_F(JournalCommandsTest, PlantedCopiesNeverTakeTheOfferOrBlockTheRealJournal) {
  const std::string older = applied({"a"});
  const std::string newest = applied({"b"});
  const std::string text = lvkw_test::read_file(journal_dir / (newest + ".json"));

  // A copy claiming the newest id of all.
  std::string planted = text;
  const std::string planted_id = "29991231-235959-999-9999-99";
  // Replaces the first place where the id stands in the text. The file is then saved under a name
  // that does not match its id, which is what marks it as a copy.
  planted.replace(planted.find(newest), newest.size(), planted_id);
  lvkw_test::write_file(journal_dir / "planted.json", planted);
  // A copy of the real newest journal under another name.
  lvkw_test::write_file(journal_dir / "copy.json", text);

  const Json list = listed();
  // Four entries: the two applied journals, the planted file and the copy. Files whose name and id
  // disagree are still listed, just not offered.
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].at("id"), planted_id);
  // The real journal and its copy list side by side; only the real one offers undo.
  EXPECT_EQ(std::ranges::count_if(list, [&](const Json& v) { return v.at("id") == newest; }), 2);
  const auto offered = std::ranges::find_if(list, [](const Json& v) { return v.at("canUndo") == true; });
  ASSERT_NE(offered, list.end());
  EXPECT_EQ(offered->at("id"), newest);
  EXPECT_EQ(std::ranges::count_if(list, [](const Json& v) { return v.at("canUndo") == true; }), 1);
  EXPECT_EQ(outcome_text(undo(planted_id)), error(ApiCode::Unsupported, "unsupported: journal id does not match its file"));

  // `copy.json` carries the same id, yet the undo works on the file named after the id, and the
  // read below finds that one marked as undone.
  EXPECT_EQ(outcome_text(undo(newest)), lvkw_test::value_text(Json{{"reverted", 1}, {"skipped", Json::array()}}));
  EXPECT_TRUE(lvkw_core::exec::read_journal(install.resource_dir, newest)->undone);
  EXPECT_EQ(lvkw_test::ini_value(install, "b"), "");
  (void)older;
}

TEST_F(JournalCommandsTest, AFailedRecordKeepsTheJournalUndoableUntilASecondUndoFinishesIt) {
  // The extra step records a package in the state file, so undoing this journal has to touch that
  // file as well as the ini.
  const std::string id = applied({"a"}, {plan::StateRecord{"pkg:a", "1.0", {}}});
  const fs::path state = install.resource_dir / lvkw_core::exec::kAppDirName / lvkw_core::exec::kStateFileName;
  const std::string bytes = lvkw_test::read_file(state);
  fs::remove(state);
  // A folder now stands where the state file was, so the record cannot be handled as a file while
  // the rest of the undo can still run.
  fs::create_directories(state);

  const Outcome first = undo(id);
  ASSERT_TRUE(std::holds_alternative<Json>(first)) << outcome_text(first);
  // The undo answers with a value, not an error, and reports what it could not do under `skipped`.
  // As long as something was skipped, the journal is not marked undone and keeps its offer.
  EXPECT_FALSE(std::get<Json>(first).at("skipped").empty()) << std::get<Json>(first);
  Json list = listed();
  EXPECT_EQ(list[0].at("undone"), false);
  EXPECT_EQ(list[0].at("canUndo"), true);

  // The folder has to go before the saved bytes can be written back under the same name.
  fs::remove_all(state);
  lvkw_test::write_file(state, bytes);
  const Outcome second = undo(id);
  ASSERT_TRUE(std::holds_alternative<Json>(second)) << outcome_text(second);
  EXPECT_EQ(std::get<Json>(second).at("skipped"), Json::array());
  EXPECT_EQ(listed()[0].at("undone"), true);
  EXPECT_EQ(lvkw_test::ini_value(install, "a"), "");
}

TEST_F(JournalCommandsTest, AnUndoIsNotCancelled) {
  const std::string id = applied({"a", "b"});
  // The cancel comes while nothing is running and is answered with null. It must not linger and
  // cut the following undo short: both steps are still reverted.
  EXPECT_EQ(app.call("cancel_apply"), Outcome(Json()));
  EXPECT_EQ(outcome_text(undo(id)), lvkw_test::value_text(Json{{"reverted", 2}, {"skipped", Json::array()}}));
  EXPECT_EQ(lvkw_test::ini_value(install, "a"), "");
}

}  // namespace
}  // namespace lvkw_app
