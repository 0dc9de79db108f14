// LineRunner: drives a Commands one JSON line at a time and writes, as JSON
// lines, what happened, in the order it happened, so that a whole command
// flow runs without a window and fails with a readable transcript.
//
// Input lines (`${NAME}` expanded in every text, tests/support/env_names.hpp):
//   {"id": "a", "cmd": "get_settings", "args": {...}}
//       runs a command and waits for its answer; "args" absent: {}.
//       "wait": false reads on without waiting. "expect": a pattern the
//       answer must match (tests/support/json_match.hpp); "expectError": a
//       code, or a pattern of the {code, message} error. A shell error
//       counts as code "other" with its text as message, as the page sees it.
//   {"await": "a"}                                waits for that answer
//   {"awaitEvent": "sources_updated", "count": 1, "timeoutMs": 500}
//       waits until that many events of the name were sent in all ("count"
//       1 and the whole run's time limit unless given)
//   {"folder": "/media/x"} or {"folder": null}    the next dialog's answer
//   blank lines are skipped.
// Any other kind goes to the caller's ExtraLine handler; without one, or
// when it refuses, the line is malformed.
//
// Output lines:
//   {"id", "ok": value} | {"id", "error": {code, message}} | {"id", "shellError": text}
//   {"event": name, "payload": value}
//   {"host": "open_url" | "open_detached" | "reveal" | "folder_dialog" | "exit", "args": [value]}
//   {"id", "mismatch": {"expect" or "expectError": pattern, "at": JSON pointer}}
//   {"line": n, "malformed": reason}
//   {"line": n, "timedOut": {"awaitEvent": name, "count": n, "seen": k}}
//   {"timedOut": {"timeoutMs": t, "open": [ids]}}          the whole run's limit
//   {"timedOut": {"answerTimeoutMs": t, "open": [ids]}}    one answer's limit
// A mismatch is noted and the run goes on; a malformed line, an event that
// did not come and either time limit end it.
//
// The runner prints what the host logs from its start on, and owns the
// host's answer entries meanwhile: nobody else may record answers into the
// same RecordingHost while it runs. One thread drives it; answers may arrive on
// any thread. Commands still open when the runner goes away answer into
// state it shares with them, never into freed memory.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatcher.hpp"
#include "core/util/json.hpp"
#include "tests/support/recording_host.hpp"

namespace lvkw_test {

class LineRunner {
 public:
  using Json = lvkw_core::util::json::Json;
  using Sink = std::function<void(const Json& line)>;
  // A line kind the runner does not know; an error makes the line malformed.
  using ExtraLine = std::function<std::expected<void, std::string>(const Json& line)>;

  struct Options {
    // The whole run's time limit: every wait ends there.
    std::chrono::milliseconds timeout{60'000};
    // Each command's own limit, from when it is run until its answer; zero
    // leaves only the whole run's. A long run of commands that each answer
    // in time is then told apart from one command that never answers.
    std::chrono::milliseconds answer_timeout{0};
    ExtraLine extra;
  };

  LineRunner(lvkw_app::Commands& commands, RecordingHost& host, Sink out, Options options);
  ~LineRunner();
  LineRunner(const LineRunner&) = delete;
  LineRunner& operator=(const LineRunner&) = delete;

  // Runs one line (`number` counts from 1, for the messages) and prints what
  // happened meanwhile. False when the run cannot go on.
  bool run_line(std::size_t number, std::string_view text);
  // Waits for every open answer and prints them; false at the time limit
  // (the open ids printed).
  bool finish();
  // Prints what happened since the last print.
  void flush();

  // Runs every line of `in`, then finish: 0 when everything matched, 1 after
  // a mismatch, a malformed line, an event that did not come or the time limit.
  int run(std::istream& in);

  // A mismatch or a failure so far.
  bool failed() const;
  // The ids of the commands not answered yet, in the order they were run.
  std::vector<Json> open_ids() const;

 private:
  struct State;

  bool run_command(std::size_t number, const Json& line);
  bool run_await(std::size_t number, const Json& line);
  bool run_await_event(std::size_t number, const Json& line);
  bool run_folder(std::size_t number, const Json& line);
  bool malformed(std::size_t number, std::string reason);
  // Waits for the answer of `key` until its time limit; prints it either way.
  bool wait_answer(const std::string& key);
  void print_timeout(bool whole_run);

  lvkw_app::Commands& commands_;
  RecordingHost& host_;
  Sink out_;
  Options options_;
  std::chrono::steady_clock::time_point deadline_;
  std::shared_ptr<State> state_;
};

}  // namespace lvkw_test
