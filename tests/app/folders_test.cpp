/*
 * Sends the open_path and pick_folder commands through a test application whose host records what
 * it was asked to show. The open_path tests share a fixture with a stored list of installations
 * and a folder tree around it. The pick_folder tests create their own world and queue the dialog's
 * answer before each call. Outcomes are compared as text, which covers the value or the error code
 * and message in one check.
 */
#include "app/commands/folders.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/manager/store.hpp"
#include "core/paths.hpp"
#include "tests/support/app_world.hpp"
#include "tests/support/command_checks.hpp"

namespace lvkw_app {
namespace {

namespace fs = std::filesystem;
using json::Json;
using lvkw_core::model::Install;
using lvkw_core::model::InstallKind;
using lvkw_test::error_text;
using lvkw_test::FolderAnswer;
using lvkw_test::outcome_text;

class OpenPathTest : public lvkw_test::AppFixture {
 protected:
  // The folders are real because open_path resolves what it is given. `away` lies inside the
  // managed `res` by name, but its target is outside, so a check made on the unresolved path would
  // let it through.
  void SetUp() override {
    data_ = *lvkw_core::paths::manager_data_dir();
    fs::create_directories(data_);
    fs::create_directories(tmp() / "res" / "Scripts" / "sub");
    fs::create_directories(tmp() / "outside");
    fs::create_symlink(tmp() / "outside", tmp() / "res" / "Scripts" / "away");
    // Listed first, with folders that are gone: they must break nothing.
    const Install gone{.id = "p-gone", .label = "gone", .kind = InstallKind::Portable,
                       .program_dir = tmp() / "gone", .resource_dir = tmp() / "gone"};
    const Install here{.id = "standard", .label = "REAPER", .kind = InstallKind::Standard,
                       .program_dir = std::nullopt, .resource_dir = tmp() / "res"};
    ASSERT_TRUE(lvkw_core::manager::Store(data_).save_installs_file({.detected = true, .installs = {gone, here}}));
  }

  const fs::path& tmp() const { return app.tmp().path(); }
  std::string open(const std::string& path) { return outcome_text(app.call("open_path", {{"path", path}})); }
  // Returns the calls recorded since the world was created, so a test has to compare counts from
  // before and after.
  std::vector<Json> revealed() { return lvkw_test::host_calls(app.host(), "reveal"); }

  fs::path data_;
};

TEST_F(OpenPathTest, RevealsOnlyResolvedFoldersInsideManagedOnes) {
  lvkw_core::manager::Settings settings;
  settings.backup_dir = (tmp() / "elsewhere" / "backups").string();  // outside HOME
  ASSERT_EQ(outcome_text(app.call("set_settings", {{"settings", lvkw_core::manager::to_json(settings)}})),
            lvkw_test::value_text(lvkw_core::manager::to_json(settings)));
  // Created after the setting is stored, so set_settings accepts a backup folder that does not
  // exist yet. It must exist by the time it is opened.
  fs::create_directories(tmp() / "elsewhere" / "backups");
  // This sibling begins with the full text of the data folder's path. A comparison by string
  // prefix would take it for managed; one by path components does not.
  fs::create_directories(data_.string() + "-old");
  // Must exist, or the `..` row below would answer "folder not found" instead of reaching the
  // check for managed folders.
  fs::create_directories(data_.parent_path() / "x");
  const fs::path file = app.tmp().write("res/Scripts/a.lua", "--");

  const std::string not_found = error_text(ApiCode::NotFound, "folder not found");
  const std::string outside = error_text(ApiCode::Unsupported, "folder is outside the managed folders");
  const std::string unc = error_text(ApiCode::Unsupported, "network (UNC) paths cannot be opened");
  struct Row {
    std::string path;
    std::optional<std::string> refusal;  // none: revealed
  };
  // The rows also fix the order of the checks. "//no/such/host" gets the network path refusal and
  // not "folder not found", so that check comes before the lookup. A file inside a managed folder
  // and a relative path both count as not found. "sub/../." resolves to Scripts, which is managed,
  // and is revealed.
  const std::vector<Row> rows = {
      {data_.string(), std::nullopt},
      {(tmp() / "res" / "Scripts" / "sub").string(), std::nullopt},
      {(tmp() / "res" / "Scripts" / "sub" / ".." / ".").string(), std::nullopt},
      {(tmp() / "elsewhere" / "backups").string(), std::nullopt},
      {"res/Scripts", not_found},
      {(tmp() / "res" / "missing").string(), not_found},
      {file.string(), not_found},
      {"", not_found},
      {(data_ / ".." / "x").string(), outside},
      {(tmp() / "res" / "Scripts" / "away").string(), outside},
      {data_.string() + "-old", outside},
      {"/" + data_.string(), unc},  // names a managed folder, but only after "//"
      {"//no/such/host", unc},
      {"\\\\server\\share", unc},
  };
  for (const auto& row : rows) {
    const std::size_t before = revealed().size();
    const std::string answer = open(row.path);
    const auto calls = revealed();
    if (row.refusal) {
      EXPECT_EQ(answer, *row.refusal) << row.path;
      // A refusal must not reach the host at all.
      EXPECT_EQ(calls.size(), before) << row.path;
    } else {
      EXPECT_EQ(answer, "value null") << row.path;
      // Stops the test here if nothing was recorded, because back() on an empty vector is
      // undefined.
      ASSERT_EQ(calls.size(), before + 1) << row.path;
      // The resolved folder, never the text as sent.
      EXPECT_EQ(calls.back(), fs::canonical(row.path).string()) << row.path;
    }
  }
}

TEST_F(OpenPathTest, OpenerFailureIsOther) {
  // The path opened next is a valid one, so the error can come only from the opener; its text is
  // passed on as the message.
  app.host().set_opener_result(lvkw_test::Opener::Reveal, std::unexpected("no file manager"));
  EXPECT_EQ(open(data_.string()), error_text(ApiCode::Other, "no file manager"));
}

TEST(PickFolderTest, AnswersTheChoiceOrNull) {
  lvkw_test::AppWorld app;
  app.host().queue_folder(FolderAnswer::chosen("/home/u/Music"));
  app.host().queue_folder(FolderAnswer::cancelled());
  EXPECT_EQ(outcome_text(app.call("pick_folder", {{"title", "Choose a folder"}})), R"(value "/home/u/Music")");
  // Cancelling is a normal outcome and gives null, not an error. The empty title is passed on as
  // it is, which the recorded dialogs below confirm.
  EXPECT_EQ(outcome_text(app.call("pick_folder", {{"title", ""}})), "value null");
  EXPECT_EQ(lvkw_test::host_calls(app.host(), "folder_dialog"), (std::vector<Json>{"Choose a folder", ""}));
}

TEST(PickFolderTest, ADialogThatCannotAnswerFailsAtOnce) {
  // The ten-minute wait stays in place: only an answer at once lets these
  // finish within the fixture's answer timeout.
  lvkw_test::AppWorld app;
  // Both cases end with the same text as the timeout in the next test, so the caller cannot tell
  // these failures apart.
  for (const FolderAnswer& answer : {FolderAnswer::cannot_post(), FolderAnswer::dropped()}) {
    app.host().queue_folder(answer);
    EXPECT_EQ(outcome_text(app.call("pick_folder", {{"title", "t"}})), error_text(ApiCode::Other, kNoDialogText));
  }
}

TEST(PickFolderTest, NoAnswerInTimeFailsAndALateAnswerHarmsNothing) {
  // Shortened to 50 ms so that the test can wait for the timeout to pass.
  lvkw_test::AppWorld app([](Services& services) { services.folder_dialog_timeout = std::chrono::milliseconds(50); });
  app.host().queue_folder(FolderAnswer::never_answers());
  EXPECT_EQ(outcome_text(app.call("pick_folder", {{"title", "t"}})), error_text(ApiCode::Other, kNoDialogText));
  // True means the unanswered dialog could still take an answer, after the command that opened it
  // had already failed.
  EXPECT_TRUE(app.host().answer_kept_dialog(FolderChoice("/late")));
  // The next dialog gets its own answer, untouched by the late one.
  app.host().queue_folder(FolderAnswer::chosen("/next"));
  EXPECT_EQ(outcome_text(app.call("pick_folder", {{"title", "t"}})), R"(value "/next")");
}

}  // namespace
}  // namespace lvkw_app
