// Runs lvkw_cmd (tests/tools/cmd.cpp) over one flow in a process of its own,
// in a fresh temporary HOME (the layout of TempDir), so that process-wide
// state (approved hosts, the cancel flag, the environment) never passes from
// one flow to the next.
//
// A flow folder holds flow.jsonl (the input lines), an optional fetch.json
// (tests/support/fetch_map.hpp) and an optional home/ copied into HOME
// (tests/support/home_copy.hpp). The driver always gets a fetch map: without
// fetch.json an empty one, so every address answers "{url}: HTTP 404" and
// no flow reaches the network.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/util/json.hpp"

namespace lvkw_test {

struct CmdFlow {
  std::string lines;                          // the input lines
  std::optional<std::filesystem::path> fetch_map;  // a map file; its files relative to its folder
  std::optional<std::string> fetch_map_text;  // or the map itself (absolute file paths)
  std::optional<std::filesystem::path> home;  // a home/ tree
  std::vector<std::string> args;              // more arguments for lvkw_cmd
};

struct CmdFlowRun {
  int status = -1;          // the driver's exit status, -1 when it did not exit
  std::string output;       // standard output and error, whole
  std::vector<lvkw_core::util::json::Json> lines;  // the output lines that are JSON objects
};

CmdFlowRun run_cmd_flow(const CmdFlow& flow);

// The flow of a folder.
CmdFlow flow_in(const std::filesystem::path& folder);

// The folder names under tests/app/flows, sorted.
std::vector<std::string> flow_names();
std::filesystem::path flows_dir();

// The input and the whole output, for a failure message.
std::string transcript(const CmdFlow& flow, const CmdFlowRun& run);

}  // namespace lvkw_test
