// lvkw_cmd: runs the window's commands from JSON lines, without a window.
//
//   lvkw_cmd [--fetch-map FILE] [--no-app] [--timeout-ms N] < flow.jsonl
//   lvkw_cmd --commands
//
// Reads input lines from standard input and writes what happened to standard
// output, one JSON line each (formats in tests/support/line_runner.hpp).
// --fetch-map serves the network from a map (tests/support/fetch_map.hpp);
// without it the production fetchers are used, for use by hand only.
// --no-app leaves the application handle unset, as before the window is
// ready. --timeout-ms bounds the whole run (default 60000).
//
// --commands prints the command table as one JSON line and runs nothing: an
// array of {"name", "mode": "sync"|"async", "args": [{"key", "type",
// "optional"}]} in the table's order, for the tests outside C++ that need the
// list of commands.
//
// Start-up as the application's: the stored approved hosts go to the
// process-wide list; detection looks only inside HOME, so a REAPER
// installed on the machine never shows up.
//
// Exit status: 0 when every answer matched; 1 after a mismatch, a malformed
// line, an event that did not come or the time limit; 2 for bad arguments or
// a fetch map that cannot be read.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/table.hpp"
#include "app/dispatcher.hpp"
#include "app/shared.hpp"
#include "core/manager/store.hpp"
#include "core/net/policy.hpp"
#include "core/paths.hpp"
#include "core/util/json.hpp"
#include "tests/support/fetch_map.hpp"
#include "tests/support/line_runner.hpp"
#include "tests/support/recording_host.hpp"
#include "tests/support/world_home.hpp"

namespace {

namespace fs = std::filesystem;

struct Options {
  std::optional<fs::path> fetch_map;
  bool app = true;
  bool commands = false;
  std::chrono::milliseconds timeout{60'000};
};

int usage(std::string_view why) {
  std::fprintf(stderr, "lvkw_cmd: %.*s\nusage: lvkw_cmd [--fetch-map FILE] [--no-app] [--timeout-ms N] < lines\n"
               "       lvkw_cmd --commands\n",
               static_cast<int>(why.size()), why.data());
  return 2;
}

std::optional<Options> parse_options(int argc, char** argv, int& status) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--no-app") {
      options.app = false;
    } else if (arg == "--commands") {
      options.commands = true;
    } else if (arg == "--fetch-map" && i + 1 < argc) {
      options.fetch_map = fs::path(argv[++i]);
    } else if (arg == "--timeout-ms" && i + 1 < argc) {
      char* end = nullptr;
      const long long ms = std::strtoll(argv[++i], &end, 10);
      if (*end != '\0' || ms <= 0) {
        status = usage("--timeout-ms takes a positive number");
        return std::nullopt;
      }
      options.timeout = std::chrono::milliseconds(ms);
    } else {
      status = usage(std::string("unknown argument ") + argv[i]);
      return std::nullopt;
    }
  }
  return options;
}

std::string_view arg_type_text(lvkw_app::ArgType type) {
  using lvkw_app::ArgType;
  switch (type) {
    case ArgType::Text: return "text";
    case ArgType::TextList: return "text_list";
    case ArgType::Bool: return "bool";
    case ArgType::Action: return "action";
    case ArgType::Kind: return "kind";
    case ArgType::Rating: return "rating";
    case ArgType::Settings: return "settings";
    case ArgType::Profile: return "profile";
    case ArgType::Query: return "query";
    case ArgType::Path: return "path";
  }
  return "unknown";
}

lvkw_core::util::json::Json command_table_json() {
  using lvkw_core::util::json::Json;
  Json rows = Json::array();
  for (const lvkw_app::Command& command : lvkw_app::command_table()) {
    Json args = Json::array();
    for (const lvkw_app::ArgSpec& arg : command.args) {
      args.push_back({{"key", std::string(arg.key)},
                      {"type", std::string(arg_type_text(arg.type))},
                      {"optional", arg.optional}});
    }
    rows.push_back({{"name", std::string(command.name)},
                    {"mode", command.mode == lvkw_app::Mode::Sync ? "sync" : "async"},
                    {"args", std::move(args)}});
  }
  return rows;
}

void approve_stored_hosts() {
  auto store = lvkw_core::manager::Store::open_default();
  if (!store) {
    std::fprintf(stderr, "lvkw_cmd: no store, no approved hosts: %s\n", store.error().message().c_str());
    return;
  }
  lvkw_core::net::set_approved_hosts(store->repo_settings().approved_hosts);
}

}  // namespace

int main(int argc, char** argv) {
  int status = 0;
  const auto options = parse_options(argc, argv, status);
  if (!options) return status;
  if (options->commands) {
    std::cout << lvkw_core::util::json::compact(command_table_json()) << '\n';
    return 0;
  }

  lvkw_test::look_only_in_home();
  approve_stored_hosts();

  std::shared_ptr<lvkw_test::FakeFetcher> fake;
  lvkw_app::Services services;
  if (options->fetch_map) {
    auto fetcher = lvkw_test::read_fetch_map(*options->fetch_map);
    if (!fetcher) {
      std::fprintf(stderr, "lvkw_cmd: %s\n", fetcher.error().c_str());
      return 2;
    }
    fake = *fetcher;
    services.catalog_fetcher = [fake](std::string_view) { return fake; };
    services.download_fetcher = [fake](std::string_view) { return fake; };
  }

  lvkw_test::RecordingHost host;
  lvkw_app::Shared shared;
  auto commands = std::make_unique<lvkw_app::Commands>(shared, host, std::move(services));
  if (options->app) commands->app().set(host);

  lvkw_test::LineRunner runner(
      *commands, host,
      [](const lvkw_core::util::json::Json& line) {
        std::cout << lvkw_core::util::json::compact(line) << '\n' << std::flush;
      },
      {.timeout = options->timeout, .extra = {}});
  status = runner.run(std::cin);

  if (!runner.open_ids().empty()) {
    // A handler still runs: the pools would wait for it. A flow never hangs.
    std::cout << std::flush;
    std::_Exit(status);
  }
  host.release_all();
  if (fake) fake->open_gates();
  commands.reset();
  return status;
}
