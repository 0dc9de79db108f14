/*
 * Runs the command driver over one flow through the shell and gathers its exit status, whole
 * output and JSON lines. flow_in() turns a folder into a CmdFlow, run_cmd_flow() runs it, and
 * transcript() joins both for a failure message.
 */
#include "tests/support/cmd_flow.hpp"

#include <fmt/format.h>

#include <sstream>

#include "tests/support/command_output.hpp"
#include "tests/support/home_copy.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_test {

namespace fs = std::filesystem;
using lvkw_core::util::json::Json;

fs::path flows_dir() { return fs::path(LVKW_FLOWS); }

std::vector<std::string> flow_names() {
  std::vector<std::string> out;
  for (const std::string& name : names_in(flows_dir())) {
    // Entries without a flow.jsonl are passed over.
    if (fs::is_regular_file(flows_dir() / name / "flow.jsonl")) out.push_back(name);
  }
  return out;
}

CmdFlow flow_in(const fs::path& folder) {
  CmdFlow flow;
  flow.lines = read_file(folder / "flow.jsonl");
  if (fs::exists(folder / "fetch.json")) flow.fetch_map = folder / "fetch.json";
  if (fs::is_directory(folder / "home")) flow.home = folder / "home";
  return flow;
}

CmdFlowRun run_cmd_flow(const CmdFlow& flow) {
  CmdFlowRun run;
  TempDir tmp;
  if (flow.home) {
    // When the copy fails the driver is not started: the status stays -1 and the output holds the
    // copy's error.
    if (auto copied = copy_home(*flow.home, tmp / "home"); !copied) {
      run.output = copied.error();
      return run;
    }
  }
  const fs::path input = tmp.write("input/flow.jsonl", flow.lines);
  // A map file wins over map text; with neither, "{}" is written.
  fs::path map = flow.fetch_map ? *flow.fetch_map : tmp.write("input/fetch.json", flow.fetch_map_text.value_or("{}"));

  // The driver bounds its own run; `timeout` bounds the driver, should a
  // fault of its own keep it from ending (status 124).
  std::string command = fmt::format("timeout --kill-after=5 300 {} --fetch-map {}", shell_quote(LVKW_CMD), shell_quote(map));
  for (const std::string& arg : flow.args) command += " " + shell_quote(arg);
  command += " < " + shell_quote(input);
  CommandOutput out = command_output(command);
  run.status = out.status;
  run.output = std::move(out.out);

  std::istringstream text(run.output);
  for (std::string line; std::getline(text, line);) {
    // Other output may be mixed in. Parsing without exceptions gives a discarded value for a
    // broken line such as "{oops", which is no object and so is left out of `lines` but stays in
    // `output`.
    if (line.empty() || line.front() != '{') continue;
    Json value = Json::parse(line, nullptr, false);
    if (value.is_object()) run.lines.push_back(std::move(value));
  }
  return run;
}

std::string transcript(const CmdFlow& flow, const CmdFlowRun& run) {
  return fmt::format("--- input ---\n{}\n--- output (exit status {}) ---\n{}", flow.lines, run.status, run.output);
}

}  // namespace lvkw_test
