/*
 * Sends addresses through the open_url command and watches which of them reach the host's opener.
 */
#include "app/commands/open_url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/app_world.hpp"
#include "tests/support/command_checks.hpp"

namespace lvkw_app {
namespace {

using json::Json;
using lvkw_test::error_text;
using lvkw_test::outcome_text;

TEST(OpenUrlTest, OnlyPlainHttpsReachesTheOpener) {
  lvkw_test::AppWorld app;
  // Surrounding blanks, control characters and user information are refused outright, not trimmed
  // or stripped.
  const std::vector<std::string> refusals = {
      " https://x.org",  "https://x.org/\t", "https://x.org/a\xC2\xA0" "b", "https://x.org/\xC2\x85",
      "http://x.org",    "https://u@x.org",  "https://:p@x.org",             "javascript:alert(1)",
      "x",
  };
  for (const auto& text : refusals) {
    EXPECT_EQ(outcome_text(app.call("open_url", {{"url", text}})),
              error_text(ApiCode::HostNotAllowed, "only https links can be opened"))
        << text;
  }
  // Checked after the whole loop: a refusal must also leave the opener uncalled.
  EXPECT_TRUE(lvkw_test::host_calls(app.host(), "open_url").empty());

  // The opener receives the normalised address, with scheme and host in lower case, and not the
  // text as sent.
  EXPECT_EQ(outcome_text(app.call("open_url", {{"url", "HTTPS://X.org/a"}})), "value null");
  EXPECT_EQ(lvkw_test::host_calls(app.host(), "open_url"), std::vector<Json>{"https://x.org/a"});

  // A failing opener is reported under the code Other with its own message.
  app.host().set_opener_result(lvkw_test::Opener::Url, std::unexpected("no browser"));
  EXPECT_EQ(outcome_text(app.call("open_url", {{"url", "https://x.org/b"}})), error_text(ApiCode::Other, "no browser"));
}

}  // namespace
}  // namespace lvkw_app
