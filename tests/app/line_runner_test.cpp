/*
 * Tests a runner that reads JSON lines, sends the commands in them to the app and emits a JSON
 * line for each answer or problem. Most tests feed it text through one helper, which collects the
 * emitted lines and the final status: 0 when everything went as expected, 1 after a malformed
 * line, a mismatch or a timeout. The comparison behind the expectations is tested separately on
 * plain values. The last test replaces two handlers to control how long answers take.
 */
#include "tests/support/line_runner.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/app_world.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/gate.hpp"
#include "tests/support/json_match.hpp"

namespace lvkw_test {
namespace {

using lvkw_core::util::json::Json;

struct RunnerLines {
  int status = -1;
  std::vector<Json> lines;
};

RunnerLines run_runner_lines(AppWorld& app, const std::string& input, LineRunner::ExtraLine extra = {},
                             std::chrono::milliseconds answer_timeout = {}) {
  RunnerLines run;
  // The callback stores into `run`, so the emitted lines keep the order in which they arrived.
  // Thirty seconds bounds the whole run, while the answer limit is left at zero unless a test sets
  // one.
  LineRunner runner(app.commands(), app.host(), [&](const Json& line) { run.lines.push_back(line); },
                    {.timeout = std::chrono::seconds(30), .answer_timeout = answer_timeout, .extra = std::move(extra)});
  std::istringstream in(input);
  run.status = runner.run(in);
  return run;
}

TEST(JsonMatchTest, NamedKeysDeepAndWholeArrays) {
  struct Case {
    Json pattern;
    Json value;
    std::optional<std::string> mismatch;
  };
  // No value means a match; otherwise the result is a JSON pointer to the first difference, with
  // an empty text for the root. Objects may hold keys the pattern does not name, but arrays must
  // have the same length, so one element against two fails at the array itself. A null pattern
  // needs the key to be present, and 1 does not match 1.0. In the last case "/" and "~" in a key
  // are escaped, turning `a/b~c` into `/a~1b~0c`.
  const Case cases[] = {
      {{{"ok", true}}, {{"id", "x"}, {"ok", true}}, std::nullopt},
      {{{"a", {{"b", 1}}}}, {{"a", {{"b", 1}, {"c", 2}}}}, std::nullopt},
      {{{"a", {{"b", 1}}}}, {{"a", {{"b", 2}}}}, "/a/b"},
      {{{"missing", nullptr}}, {{"other", nullptr}}, "/missing"},
      {Json::array({{{"id", "a"}}}), Json::array({{{"id", "a"}, {"ok", true}}}), std::nullopt},
      {Json::array({{{"id", "a"}}}), Json::array({{{"id", "a"}}, {{"id", "b"}}}), ""},
      {Json::array({1, 2}), Json::array({1, 3}), "/1"},
      {nullptr, nullptr, std::nullopt},
      {nullptr, "x", ""},
      {1, 1.0, ""},
      {"1", 1, ""},
      {{{"a/b~c", 1}}, {{"a/b~c", 2}}, "/a~1b~0c"},
  };
  for (const auto& c : cases) EXPECT_EQ(first_mismatch(c.pattern, c.value), c.mismatch) << c.pattern << " vs " << c.value;
}

TEST(LineRunnerTest, AnUnknownLineKindIsMalformedWithoutAHandler) {
  AppWorld app;
  const RunnerLines run = run_runner_lines(app, "{\"id\": 1, \"cmd\": \"cancel_apply\"}\n\n{\"write\": \"a.txt\"}\n{\"id\": 2, \"cmd\": \"cancel_apply\"}\n");
  EXPECT_EQ(run.status, 1);
  ASSERT_EQ(run.lines.size(), 2u);
  EXPECT_EQ(run.lines[0], (Json{{"id", 1}, {"ok", nullptr}}));
  EXPECT_EQ(run.lines[1], (Json{{"line", 3}, {"malformed", "unknown line kind"}}));
}

TEST(LineRunnerTest, AMalformedLineStopsTheRunNamingItsNumberAndWhy) {
  // Makes sure the variable is absent, whatever environment the tests run in, for the case that
  // refers to it.
  EnvVar unset("LVKW_UNSET_FOR_TEST", std::nullopt);
  AppWorld app;
  struct Case {
    std::string line;
    std::string reason;
  };
  const Case cases[] = {
      {"[1]", "a line is a JSON object"},
      {R"({"cmd": "app_info"})", "a command needs an `id`, a text or an integer"},
      {R"({"id": {"a": 1}, "cmd": "app_info"})", "a command needs an `id`, a text or an integer"},
      {R"({"id": 1, "cmd": 5})", "`cmd` is a text"},
      {R"({"id": 1, "cmd": "app_info", "expct": {}})", "unknown key `expct`"},
      {R"({"id": 1, "cmd": "app_info", "wait": "no"})", "`wait` is true or false"},
      {R"({"id": 1, "cmd": "app_info", "expect": 1, "expectError": "other"})", "`expect` and `expectError` together"},
      {R"({"id": 1, "cmd": "app_info", "expectError": 3})", "`expectError` is a code or an object"},
      {R"({"id": 0, "cmd": "cancel_apply"})", "the id 0 is taken"},
      {R"({"id": 1, "cmd": "app_info", "id": 2})", "`id` given twice"},
      {R"({"id": 1, "cmd": "app_info", "args": {"dir": "${LVKW_UNSET_FOR_TEST}"}})",
       "${LVKW_UNSET_FOR_TEST}: the environment has no LVKW_UNSET_FOR_TEST"},
      {R"({"await": "nobody"})", "no command has the id \"nobody\""},
      {R"({"awaitEvent": "progress", "count": 0})", "`count` is a whole number from 1"},
      {R"({"awaitEvent": "progress", "timeoutMs": -5})", "`timeoutMs` is a whole number of milliseconds"},
      {R"({"awaitEvent": 5})", "`awaitEvent` is an event name"},
      {R"({"folder": 5})", "`folder` is a path or null"},
      {R"({"folder": "/x", "title": "y"})", "unknown key `title`"},
      {R"({"id": 1})", "unknown line kind"},
  };
  for (const auto& c : cases) {
    // Each case sits between two good commands. The first gives the answer before the error and
    // occupies id 0, which the "taken" case collides with. Exactly two emitted lines show that the
    // run stopped before the command with id 9. Ids are only unique within a run, so every case
    // can use 0 again.
    const RunnerLines run = run_runner_lines(app, "{\"id\": 0, \"cmd\": \"cancel_apply\"}\n" + c.line + "\n{\"id\": 9, \"cmd\": \"cancel_apply\"}\n");
    EXPECT_EQ(run.status, 1) << c.line;
    ASSERT_EQ(run.lines.size(), 2u) << c.line;
    EXPECT_EQ(run.lines[1], (Json{{"line", 2}, {"malformed", c.reason}})) << c.line;
  }
}

TEST(LineRunnerTest, TheCallersHandlerTakesTheKindsItKnows) {
  AppWorld app;
  std::vector<Json> seen;
  // Returning an empty value accepts the line; an error text becomes the reason in the malformed
  // report, replacing the runner's own "unknown line kind".
  const auto extra = [&](const Json& line) -> std::expected<void, std::string> {
    if (!line.contains("write")) return std::unexpected("not a write");
    seen.push_back(line);
    return {};
  };
  const RunnerLines good = run_runner_lines(app, "{\"write\": \"a.txt\", \"text\": \"${HOME}\"}\n{\"id\": 1, \"cmd\": \"cancel_apply\"}\n", extra);
  EXPECT_EQ(good.status, 0);
  ASSERT_EQ(seen.size(), 1u);
  // `${HOME}` has already been replaced by the time the handler sees the line, so handlers receive
  // finished values.
  EXPECT_EQ(seen[0], (Json{{"write", "a.txt"}, {"text", app.home().string()}}));

  const RunnerLines refused = run_runner_lines(app, "{\"delete\": \"a.txt\"}\n", extra);
  EXPECT_EQ(refused.status, 1);
  ASSERT_EQ(refused.lines.size(), 1u);
  EXPECT_EQ(refused.lines[0], (Json{{"line", 1}, {"malformed", "not a write"}}));
}

TEST(LineRunnerTest, ChecksEveryAnswerAgainstItsExpectation) {
  AppWorld app;
  // "a" and "c" meet their expectation. "b" gets null where an object is expected, and "d"
  // succeeds where an error is expected; both differ at the root, so `at` is empty. Unlike a
  // malformed line, a mismatch does not stop the run: "d" is still checked after "b", and the
  // status turns 1.
  const RunnerLines run = run_runner_lines(app,
                            "{\"id\": \"a\", \"cmd\": \"cancel_apply\", \"expect\": null}\n"
                            "{\"id\": \"b\", \"cmd\": \"cancel_apply\", \"expect\": {\"x\": 1}}\n"
                            "{\"id\": \"c\", \"cmd\": \"set_note\", \"args\": {}, \"expectError\": \"other\"}\n"
                            "{\"id\": \"d\", \"cmd\": \"cancel_apply\", \"expectError\": {\"code\": \"other\"}}\n");
  EXPECT_EQ(run.status, 1);
  std::vector<Json> mismatches;
  for (const Json& line : run.lines) {
    if (line.contains("mismatch")) mismatches.push_back(line);
  }
  ASSERT_EQ(mismatches.size(), 2u);
  EXPECT_EQ(mismatches[0], (Json{{"id", "b"}, {"mismatch", {{"expect", {{"x", 1}}}, {"at", ""}}}}));
  EXPECT_EQ(mismatches[1], (Json{{"id", "d"}, {"mismatch", {{"expectError", {{"code", "other"}}}, {"at", ""}}}}));
}

// Slow answers that each come in time pass however long the run takes; one
// that does not come ends the run at its own limit, not the whole run's.
TEST(LineRunnerTest, EachAnswerHasItsOwnTimeLimit) {
  using namespace std::chrono_literals;
  // Shared with the handler, which keeps its own reference and may still be waiting on the gate
  // when the run has given up.
  const auto gate = std::make_shared<Gate>();
  AppWorld app;
  app.override_handler("list_installs", [](lvkw_app::Context&, const lvkw_app::Args&) -> lvkw_app::ApiResult<Json> {
    std::this_thread::sleep_for(100ms);
    return Json("slow");
  });
  app.override_handler("refresh_sources", [gate](lvkw_app::Context&, const lvkw_app::Args&) -> lvkw_app::ApiResult<Json> {
    gate->wait();
    return Json("released");
  });
  std::string slow_lines;
  // Doubled braces are how fmt writes a literal brace.
  for (int i = 0; i < 5; ++i) slow_lines += fmt::format("{{\"id\": {}, \"cmd\": \"list_installs\"}}\n", i);

  const auto started = std::chrono::steady_clock::now();
  const RunnerLines slow = run_runner_lines(app, slow_lines, {}, 400ms);
  // Five answers of 100 ms each outlast the 400 ms limit together, though none does alone. This
  // bound proves that the total really went past the limit while the status stayed 0.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 400ms);
  EXPECT_EQ(slow.status, 0);
  EXPECT_EQ(slow.lines.size(), 5u);
  EXPECT_EQ(slow.lines.back(), (Json{{"id", 4}, {"ok", "slow"}}));

  const RunnerLines stalled = run_runner_lines(app, "{\"id\": \"held\", \"cmd\": \"refresh_sources\", \"args\": {\"force\": true}}\n", {}, 200ms);
  // The handler is still blocked here. It has to be released before `app` is torn down at the end
  // of the test.
  gate->open();
  EXPECT_EQ(stalled.status, 1);
  ASSERT_FALSE(stalled.lines.empty());
  // The final line gives the limit that ran out, 200 ms and not the 30 seconds of the run, and the
  // ids still waiting for an answer.
  EXPECT_EQ(stalled.lines.back(), (Json{{"timedOut", {{"answerTimeoutMs", 200}, {"open", {"held"}}}}}));
}

}  // namespace
}  // namespace lvkw_test
