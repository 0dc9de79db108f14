/*
 * Checks how failures become the code and message that a command answers with, and how that pair
 * is written as JSON. Core errors go through ApiError::from, the app's own failures through
 * api_err, and the result of a background task through from_task, which joins the task's failure
 * and the command's into one answer. The tests are mostly tables of exact texts, so a changed
 * wording or code shows here. The last test stands apart and checks which folder open_store uses.
 */
#include "app/api_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "tests/support/temp_dir.hpp"

namespace lvkw_app {
namespace {

using lvkw_core::Error;

// The message keeps the prefix that the core error puts before its detail, such as "network: ".
// Parse and io errors have no code of their own and answer "other".
TEST(ApiErrorTest, EveryCoreCaseMapsToItsCodeWithTheWholeMessage) {
  // The wording for ENOENT belongs to the C++ library, so the expected io message is built from
  // the same error_code.
  const std::error_code enoent(ENOENT, std::generic_category());
  struct Case {
    Error error;
    std::string code;
    std::string message;
  };
  const Case cases[] = {
      {Error::network("offline mode is on"), "offline", "network: offline mode is on"},
      {Error::host_not_allowed("evil.example"), "host_not_allowed", "host not allowed: evil.example"},
      {Error::checksum("a.zip", "aa", "bb"), "checksum", "checksum mismatch for a.zip: expected aa, got bb"},
      {Error::parse("url", std::string("bad host")), "other", "parse url: bad host"},
      {Error::reaper_running("pid 42"), "reaper_running", "REAPER is running (pid 42); close it first"},
      {Error::not_found("profile x"), "not_found", "not found: profile x"},
      {Error::unsupported("y"), "unsupported", "unsupported: y"},
      {Error::registry("locked"), "registry", "registry: locked"},
      {Error::io(std::filesystem::path("/a/b"), enoent), "other", "io /a/b: " + enoent.message()},
      {Error::cancelled("by user"), "cancelled", "cancelled: by user"},
      {Error::other("plain text"), "other", "plain text"},
  };
  for (const auto& c : cases) {
    const ApiError api = ApiError::from(c.error);
    EXPECT_EQ(api.code_text(), c.code) << c.message;
    EXPECT_EQ(api.message, c.message);
  }
}

TEST(ApiErrorTest, OwnFailuresAnswerOther) {
  const ApiError shell = api_err("the opener is gone");
  EXPECT_EQ(shell.code, ApiCode::Other);
  EXPECT_EQ(shell.message, "the opener is gone");

  // A plain string is passed on unchanged, while a TaskFailure gets a prefix saying where it came
  // from.
  const ApiError task = api_err(TaskFailure("boom"));
  EXPECT_EQ(task.code, ApiCode::Other);
  EXPECT_EQ(task.message, "background task failed: boom");

  // The argument is the thing's name, put before "not found"; the core's Error::not_found puts it
  // after, as in "not found: profile x".
  EXPECT_EQ(ApiError::not_found("plan"), (ApiError{ApiCode::NotFound, "plan not found"}));
}

// The outcome has two layers: the task may fail, or it may finish with a result that is itself an
// error. from_task flattens them: 5 stays 5, an inner error passes unchanged, and a TaskFailure
// turns into an ApiError.
TEST(ApiErrorTest, ABlockingTasksOwnFailureBecomesItsAnswer) {
  using Outcome = TaskResult<ApiResult<int>>;
  struct Case {
    Outcome outcome;
    ApiResult<int> answer;
  };
  const Case cases[] = {
      {Outcome(5), ApiResult<int>(5)},
      {Outcome(ApiResult<int>(std::unexpected(ApiError::not_found("plan")))), std::unexpected(ApiError::not_found("plan"))},
      {Outcome(std::unexpected(TaskFailure("boom"))),
       std::unexpected(ApiError{ApiCode::Other, "background task failed: boom"})},
  };
  for (const auto& c : cases) EXPECT_EQ(from_task(c.outcome), c.answer);
}

TEST(ApiErrorTest, JsonHasCodeThenMessage) {
  struct Case {
    ApiError error;
    std::string text;
  };
  const Case cases[] = {
      {ApiError{ApiCode::Unsupported, "another plan or backup is already running"},
       R"({"code":"unsupported","message":"another plan or backup is already running"})"},
      // Quotes and control characters in the message stay inside the string.
      {api_err("say \"hi\"\n"), R"({"code":"other","message":"say \"hi\"\n"})"},
      {ApiError::from(Error::other("")), R"({"code":"other","message":""})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::compact(to_json(c.error)), c.text);
}

// The position in this list is the enum's numeric value, so the order of ApiCode must match: index
// 1 is "offline", index 8 "other". A new code needs its text at the same position.
TEST(ApiErrorTest, EveryCodeHasItsText) {
  const std::string expected[] = {"reaper_running", "offline",   "checksum",  "host_not_allowed", "registry",
                                  "unsupported",    "not_found", "cancelled", "other"};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ((ApiError{static_cast<ApiCode>(i), ""}.code_text()), expected[i]);
  }
}

TEST(OpenStoreTest, OpensTheStoreInTheUsersDataFolder) {
  // open_store takes no folder, yet the expected one lies below this temporary folder, so the
  // TempDir must exist before the call.
  lvkw_test::TempDir tmp;
  const auto store = open_store();
  ASSERT_TRUE(store.has_value()) << store.error().message;
  EXPECT_EQ(store->dir(), tmp / "home" / ".local" / "share" / "lv-kestrelwarden");
}

}  // namespace
}  // namespace lvkw_app
