/*
 * Checks the commands that hand something over to the desktop: opening a link, revealing a folder
 * and asking for one. A fake host records what reaches it and answers as the test has told it to,
 * so a refusal can be checked from both sides: the error returned, and nothing passed on. The
 * folder tests work on real directories and a saved list of installations, because the paths are
 * resolved on disk. The dialog tests vary when the callback is called, or whether it is called at
 * all.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/commands/folders.hpp"
#include "app/commands/open_url.hpp"
#include "app/commands/user_records.hpp"
#include "core/manager.hpp"
#include "core/paths.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_app {
namespace {

namespace fs = std::filesystem;
using json::Json;
using lvkw_core::model::Install;
using lvkw_core::model::InstallKind;

// How the fake dialog side treats the next folder dialog.
struct Choose {
  // An empty choice stands for a dialog closed without a folder, which the command answers with
  // null.
  FolderChoice choice;
};
// The dialog cannot be shown: posting answers false.
struct CannotPost {};
// Posting succeeds, but the callback is destroyed without having been called.
struct DropUncalled {};
// Posting succeeds and the callback is kept, so a test can call it after the command has given up.
struct KeepOpen {};
using DialogPlan = std::variant<Choose, CannotPost, DropUncalled, KeepOpen>;

// Records what reaches the desktop and answers as told.
class FakeHost : public Host {
 public:
  void emit(std::string_view, const Json&) override {}
  std::expected<void, std::string> open_url(std::string_view address) override {
    // Recorded before the result is given, so an address shows up here even when the opener fails.
    opened.emplace_back(address);
    return opener_result;
  }
  std::expected<void, std::string> open_detached(const fs::path&) override { return {}; }
  std::expected<void, std::string> reveal(const fs::path& path) override {
    revealed.push_back(path);
    return opener_result;
  }
  bool post_folder_dialog(std::string title, FolderDone done) override {
    titles.push_back(title);
    // With Choose the callback runs before this function returns, so the caller has to be ready
    // for an answer while it is still posting.
    return std::visit(
        [&](auto& plan) {
          using Plan = std::decay_t<decltype(plan)>;
          if constexpr (std::is_same_v<Plan, Choose>) done(plan.choice);
          if constexpr (std::is_same_v<Plan, KeepOpen>) kept.push_back(std::move(done));
          return !std::is_same_v<Plan, CannotPost>;
        },
        dialog);
  }
  void exit(int) override {}

  std::expected<void, std::string> opener_result;
  // A test that sets no plan gets a failure at once rather than a wait.
  DialogPlan dialog = CannotPost{};
  std::vector<std::string> opened;
  std::vector<fs::path> revealed;
  std::vector<std::string> titles;
  std::vector<FolderDone> kept;
};

TEST(OpenUrlTest, OnlyPlainHttpsReachesTheOpener) {
  const ApiError refused{ApiCode::HostNotAllowed, "only https links can be opened"};
  // Covers white space at either end or inside, including the two-byte U+00A0 and U+0085, user
  // information even with an empty name, other schemes and no scheme. One literal is split before
  // "b" because b is a hex digit and would be read as part of the \xA0 escape.
  const std::vector<std::string> refusals = {
      " https://x.org",   "https://x.org/\t", "https://x.org/a\xC2\xA0" "b", "https://x.org/\xC2\x85",
      "http://x.org",     "https://u@x.org",  "https://:p@x.org",             "javascript:alert(1)",
      "x",
  };
  FakeHost host;
  for (const auto& text : refusals) {
    EXPECT_EQ(open_url(host, text), ApiResult<Json>(std::unexpected(refused))) << text;
  }
  EXPECT_TRUE(host.opened.empty());

  // The opener gets the parsed address, not the text as sent: scheme and host are in lower case.
  EXPECT_EQ(open_url(host, "HTTPS://X.org/a"), ApiResult<Json>(Json(nullptr)));
  EXPECT_EQ(host.opened, std::vector<std::string>{"https://x.org/a"});

  host.opener_result = std::unexpected("no browser");
  EXPECT_EQ(open_url(host, "https://x.org/b"), ApiResult<Json>(std::unexpected(api_err("no browser"))));
}

class OpenPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = *lvkw_core::paths::manager_data_dir();
    fs::create_directories(data_);
    fs::create_directories(tmp_ / "res" / "Scripts" / "sub");
    fs::create_directories(tmp_ / "outside");
    // A link that lies inside a managed folder but leads out of it, so a check on the unresolved
    // path would let it pass.
    fs::create_symlink(tmp_ / "outside", tmp_ / "res" / "Scripts" / "away");
    // The first installation's folder does not exist, so the search has to go on past it to reach
    // the second.
    const Install gone{.id = "p-gone", .label = "gone", .kind = InstallKind::Portable,
                       .program_dir = tmp_ / "gone", .resource_dir = tmp_ / "gone"};
    const Install here{.id = "standard", .label = "REAPER", .kind = InstallKind::Standard,
                       .program_dir = std::nullopt, .resource_dir = tmp_ / "res"};
    ASSERT_TRUE(lvkw_core::manager::Store(data_).save_installs_file({.detected = true, .installs = {gone, here}}));
  }

  ApiResult<Json> open(const fs::path& path) { return open_path(host_, runtime_, path.string()); }

  lvkw_test::TempDir tmp_;
  fs::path data_;
  FakeHost host_;
  Runtime runtime_;
};

TEST_F(OpenPathTest, RevealsOnlyResolvedFoldersInsideManagedOnes) {
  lvkw_core::manager::Settings settings;
  settings.backup_dir = (tmp_ / "elsewhere" / "backups").string();  // outside HOME
  ASSERT_TRUE(set_settings(settings));
  fs::create_directories(tmp_ / "elsewhere" / "backups");
  // Begins with the same text as the data folder but is its sibling, so comparing the paths as
  // plain strings would accept it.
  fs::create_directories(data_.string() + "-old");
  // Must exist, or the row that reaches it through ".." would be refused as not found instead of
  // outside.
  fs::create_directories(data_.parent_path() / "x");
  const fs::path file = tmp_.write("res/Scripts/a.lua", "--");
  // The temporary folder may itself lie behind a link, so the expected path is resolved too.
  const fs::path canon = fs::canonical(tmp_.path());

  const ApiError not_found{ApiCode::NotFound, "folder not found"};
  const ApiError outside{ApiCode::Unsupported, "folder is outside the managed folders"};
  const ApiError unc{ApiCode::Unsupported, "network (UNC) paths cannot be opened"};
  struct Row {
    std::string path;
    std::optional<ApiError> refusal;  // none: revealed
  };
  // The rows also fix the order of the checks: "//no/such/host" is refused as a network path, not
  // as missing, so that test comes before the look on disk. A relative path, an empty one and a
  // plain file all count as not found.
  const std::vector<Row> rows = {
      {data_.string(), std::nullopt},
      {(tmp_ / "res" / "Scripts" / "sub").string(), std::nullopt},
      {(tmp_ / "res" / "Scripts" / "sub" / ".." / ".").string(), std::nullopt},
      {(tmp_ / "elsewhere" / "backups").string(), std::nullopt},
      {"res/Scripts", not_found},
      {(tmp_ / "res" / "missing").string(), not_found},
      {file.string(), not_found},
      {"", not_found},
      {(data_ / ".." / "x").string(), outside},
      {(tmp_ / "res" / "Scripts" / "away").string(), outside},
      {data_.string() + "-old", outside},
      {"/" + data_.string(), unc},
      {"//no/such/host", unc},
      {"\\\\server\\share", unc},
  };
  for (const auto& row : rows) {
    // Cleared for each row, so the record holds what this row alone revealed.
    host_.revealed.clear();
    const auto answer = open_path(host_, runtime_, row.path);
    if (row.refusal) {
      EXPECT_EQ(answer, ApiResult<Json>(std::unexpected(*row.refusal))) << row.path;
      EXPECT_TRUE(host_.revealed.empty()) << row.path;
    } else {
      EXPECT_EQ(answer, ApiResult<Json>(Json(nullptr))) << row.path;
      EXPECT_EQ(host_.revealed, std::vector<fs::path>{fs::canonical(row.path)}) << row.path;
    }
  }
  // The resolved path, never the text as sent.
  ASSERT_TRUE(open(tmp_ / "res" / "Scripts" / "sub" / ".."));
  EXPECT_EQ(host_.revealed.back(), canon / "res" / "Scripts");
}

TEST_F(OpenPathTest, OpenerFailureIsOther) {
  host_.opener_result = std::unexpected("no file manager");
  EXPECT_EQ(open(data_), ApiResult<Json>(std::unexpected(api_err("no file manager"))));
}

class PickFolderTest : public ::testing::Test {
 protected:
  // The timeout is a parameter so that one test can run out of time in 50 ms while the others
  // allow minutes.
  ApiResult<Json> pick(std::string title, std::chrono::milliseconds timeout) {
    Services services;
    services.folder_dialog_timeout = timeout;
    return pick_folder(host_, runtime_, services, std::move(title));
  }

  FakeHost host_;
  Runtime runtime_;
};

TEST_F(PickFolderTest, AnswersTheChoiceOrNull) {
  host_.dialog = Choose{"/home/u/Music"};
  EXPECT_EQ(pick("Choose a folder", std::chrono::minutes(10)), ApiResult<Json>(Json("/home/u/Music")));
  host_.dialog = Choose{std::nullopt};
  EXPECT_EQ(pick("", std::chrono::minutes(10)), ApiResult<Json>(Json(nullptr)));
  EXPECT_EQ(host_.titles, (std::vector<std::string>{"Choose a folder", ""}));
}

TEST_F(PickFolderTest, ADialogThatCannotAnswerFailsAtOnce) {
  const ApiResult<Json> failed = std::unexpected(api_err(std::string(kNoDialogText)));
  // With ten minutes to wait, only an answer at once lets these finish.
  for (DialogPlan plan : {DialogPlan(CannotPost{}), DialogPlan(DropUncalled{})}) {
    // A callback dropped without a call has to end the wait by itself, as no answer can come any
    // more.
    host_.dialog = plan;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(pick("t", std::chrono::minutes(10)), failed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1));
  }
}

TEST_F(PickFolderTest, NoAnswerInTimeFailsAndALateAnswerHarmsNothing) {
  host_.dialog = KeepOpen{};
  const ApiResult<Json> failed = std::unexpected(api_err(std::string(kNoDialogText)));
  EXPECT_EQ(pick("t", std::chrono::milliseconds(50)), failed);
  ASSERT_EQ(host_.kept.size(), 1u);
  // The command has already returned, so the kept callback must not depend on anything that lived
  // in that call.
  host_.kept.front()(FolderChoice("/late"));
  host_.kept.front()(FolderChoice("/later"));  // at most once: ignored
}

}  // namespace
}  // namespace lvkw_app
