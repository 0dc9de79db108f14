// The window tests' step runner: named steps run one after another on the
// main thread, each a script in the page or an action of the shell, with
// their results printed as JSON lines.
#pragma once

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/shell.hpp"
#include "core/util/json.hpp"

namespace lvkw_probe {

using Next = std::function<void()>;
using Step = std::function<void(Next)>;

struct StepRun {
  lvkw_app::shell::Page* page = nullptr;
  std::set<std::string> only;  // empty: every step
  std::function<void(const lvkw_core::util::json::Json&)> print;
  std::function<void(bool all_ok)> finish;
  // Hears the name of each script check as its answer comes.
  std::function<void(const std::string& name)> on_answer;

  std::vector<std::pair<std::string, Step>> steps;
  std::size_t next = 0;
  bool all_ok = true;

  // Runs the next wanted step, or `finish` after the last.
  void advance();
  void report(const std::string& name, bool ok, const lvkw_core::util::json::Json& detail);
  // A check whose script answers {ok, detail}.
  Step script_check(std::string name, std::string body);
  // Runs a script whose result does not matter.
  void action(const std::string& body, Next done);
};

// Polls `ready` every 10 ms until it holds or `limit` ran out, then calls `done`.
void poll_until(std::function<bool()> ready, std::chrono::milliseconds limit, Next done);

}  // namespace lvkw_probe
