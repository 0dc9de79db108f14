// The command driver as a flow meets it: a child lvkw_cmd process per case,
// its exit status and the order of its output lines.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/table.hpp"
#include "core/catalog/catalog.hpp"
#include "tests/support/catalog_world.hpp"
#include "tests/support/cmd_flow.hpp"
#include "tests/support/json_match.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_test {
namespace {

using lvkw_core::util::json::Json;
namespace cw = catalog_world;

// The host part must stay equal to the approvedHosts entry in the host policy test below.
constexpr std::string_view kDriverMirrorUrl = "https://mirror.example.org/reapack/index.xml";

// The catalog world's five fixed sources (and, with `mirror`, the user
// repository's document at kDriverMirrorUrl), with an optional delay on REAPER's
// download page.
std::string driver_world_map(std::optional<int> reaper_delay_ms = std::nullopt, bool host_policy = false,
                      bool mirror = false) {
  Json map = Json::object();
  // Written only when asked for, so the other cases run with the driver's default.
  if (host_policy) map["hostPolicy"] = true;
  for (const cw::Document& doc : cw::documents()) {
    // The user repository's document does not appear under its own address. Without `mirror` it is
    // left out, and with it the same file is served at the mirror address.
    if (doc.def.url == cw::kUserRepoUrl) {
      if (mirror) map[std::string(kDriverMirrorUrl)] = {{"file", doc.file.string()}};
      continue;
    }
    Json entry{{"file", doc.file.string()}};
    // One slow source is enough to keep a whole refresh open. 50 ms lets another command answer
    // first, and 600'000 ms outlasts any limit set here.
    if (reaper_delay_ms && doc.def.id == lvkw_core::catalog::SOURCES[0].id) entry["delayMs"] = *reaper_delay_ms;
    map[doc.def.url] = entry;
  }
  return map.dump();
}

// The cases use designated initialisers, which must follow the order of these fields, so moving a
// field breaks them. Fields with a default can be left out.
struct DriverCase {
  std::string name;
  std::string lines;
  int status = 0;
  // Output lines matching these patterns, in this order (others between).
  std::vector<Json> in_order;
  // No output line matches any of these.
  std::vector<Json> absent{};
  std::optional<std::string> fetch_map{};
  std::vector<std::string> args{};
  // Paths are relative to the home folder of the run. If the map is empty, the flow's home setting
  // is left as it was.
  std::map<std::string, std::string> home_files{};
};

// Where the patterns stop matching the output in order, or none.
std::optional<std::size_t> first_unmatched_pattern(const std::vector<Json>& patterns, const std::vector<Json>& lines) {
  std::size_t next = 0;
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    while (next < lines.size() && !json_matches(patterns[i], lines[next])) ++next;
    if (next == lines.size()) return i;
    // Steps past the matched line, so two equal patterns need two lines.
    ++next;
  }
  return std::nullopt;
}

void check_driver_case(const DriverCase& c) {
  SCOPED_TRACE(c.name);
  // Holds the home folder of the run and must live until the child process has ended.
  TempDir world;
  CmdFlow flow;
  flow.lines = c.lines;
  flow.fetch_map_text = c.fetch_map;
  flow.args = c.args;
  if (!c.home_files.empty()) {
    for (const auto& [rel, text] : c.home_files) world.write("world/home/" + rel, text);
    flow.home = world / "world/home";
  }
  const auto start = std::chrono::steady_clock::now();
  const CmdFlowRun run = run_cmd_flow(flow);
  // Every case ends well within the driver's own limit: nothing hangs.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(run.status, c.status) << transcript(flow, run);
  // The index names the pattern that failed, so the message can show it beside the whole
  // transcript.
  if (const auto missing = first_unmatched_pattern(c.in_order, run.lines)) {
    ADD_FAILURE() << "no output line matches " << c.in_order[*missing] << " in that order\n" << transcript(flow, run);
  }
  // A pattern matches a line that has more keys than it names, so {"id": "late"} rules out every
  // line with that id, and an empty object under "mismatch" rules out every mismatch.
  for (const Json& pattern : c.absent) {
    for (const Json& line : run.lines) {
      EXPECT_FALSE(json_matches(pattern, line)) << line << " matches " << pattern << "\n" << transcript(flow, run);
    }
  }
}

// A failed expectation does not replace the answer: the "ok" line is still printed, a mismatch
// line follows with the pointer to the differing value, here "/offline", and the status becomes 1.
// An unknown command without an expectation leaves the status at 0. Names are compared exactly, so
// a capital letter or a trailing space makes them unknown.
TEST(CmdDriverTest, ExpectationsDecideTheExitStatus) {
  // In the first case the "folder" line comes before pick_folder because it supplies the answer
  // that the dialog will give.
  const DriverCase cases[] = {
      {.name = "expect holds",
       .lines = "{\"id\": \"s\", \"cmd\": \"get_settings\", \"expect\": {\"offline\": false, \"keepBackups\": 10}}\n"
                "{\"folder\": \"/media/x\"}\n"
                "{\"id\": \"f\", \"cmd\": \"pick_folder\", \"args\": {\"title\": \"Where\"}, \"expect\": \"/media/x\"}\n",
       .status = 0,
       .in_order = {{{"id", "s"}, {"ok", {{"offline", false}}}},
                    {{"host", "folder_dialog"}, {"args", Json::array({"Where"})}},
                    {{"id", "f"}, {"ok", "/media/x"}}},
       .absent = {{{"mismatch", Json::object()}}}},
      {.name = "expect fails",
       .lines = "{\"id\": \"a\", \"cmd\": \"app_info\"}\n"
                R"({"id": "s", "cmd": "get_settings", "expect": {"offline": true}})",
       .status = 1,
       .in_order = {{{"id", "a"}}, {{"id", "s"}, {"ok", {{"offline", false}}}},
                    {{"id", "s"}, {"mismatch", {{"expect", {{"offline", true}}}, {"at", "/offline"}}}}},
       .absent = {{{"id", "a"}, {"mismatch", Json::object()}}}},
      {.name = "unknown command",
       .lines = "{\"id\": \"u\", \"cmd\": \"App_info\"}\n"
                R"({"id": "v", "cmd": "app_info ", "expectError": {"code": "other", "message": "unknown command: app_info "}})",
       .status = 0,
       .in_order = {{{"id", "u"}, {"shellError", "unknown command: App_info"}},
                    {{"id", "v"}, {"shellError", "unknown command: app_info "}}}},
  };
  for (const DriverCase& c : cases) check_driver_case(c);
}

// The refresh is sent without waiting and is held up by the 50 ms delay, so app_info, sent later,
// answers first. The sources_updated event still comes before the refresh's own answer. The
// version in the pattern has to follow the application's.
TEST(CmdDriverTest, AnswersPrintInTheOrderTheyCome) {
  const DriverCase c{
      .name = "wait false",
      .lines = "{\"id\": \"refresh\", \"cmd\": \"refresh_sources\", \"args\": {\"force\": false}, \"wait\": false}\n"
               "{\"id\": \"info\", \"cmd\": \"app_info\"}\n"
               "{\"await\": \"refresh\"}\n",
      .status = 0,
      .in_order = {{{"id", "info"}, {"ok", {{"version", "1.4.4"}}}},
                   {{"event", "sources_updated"}},
                   {{"id", "refresh"}, {"ok", {{{"id", "reaper"}, {"ok", true}}, {{"id", "reaper-hashes"}, {"ok", true}},
                                               {{"id", "reapack"}, {"ok", true}}, {{"id", "reateam"}, {"ok", true}},
                                               {{"id", "lumivester"}, {"ok", true}}}}}},
      .fetch_map = driver_world_map(50)};
  check_driver_case(c);
}

// Each case ends the run early with status 1 and a line that says where it stopped. Input lines
// count from 1. What came before the failing line has been answered, as id 1 has in the second
// case, and what comes after it is not run.
TEST(CmdDriverTest, StopsWithStatusOneNamingWhatFailed) {
  // The third case gives the refresh 600'000 ms of delay under a limit of 300 ms, so it is still
  // open when the time is up and is listed by its id.
  const DriverCase cases[] = {
      {.name = "an event that never comes",
       .lines = "{\"awaitEvent\": \"apply_done\", \"timeoutMs\": 50}\n{\"id\": \"late\", \"cmd\": \"app_info\"}\n",
       .status = 1,
       .in_order = {{{"line", 1}, {"timedOut", {{"awaitEvent", "apply_done"}, {"count", 1}, {"seen", 0}}}}},
       .absent = {{{"id", "late"}}}},
      {.name = "a line that is not JSON",
       .lines = "{\"id\": 1, \"cmd\": \"cancel_apply\"}\n{oops\n{\"id\": 2, \"cmd\": \"cancel_apply\"}\n",
       .status = 1,
       .in_order = {{{"id", 1}, {"ok", nullptr}}, {{"line", 2}}},
       .absent = {{{"id", 2}}}},
      {.name = "answers still open at the time limit",
       .lines = "{\"id\": \"refresh\", \"cmd\": \"refresh_sources\", \"args\": {\"force\": true}, \"wait\": false}\n"
                "{\"id\": \"info\", \"cmd\": \"app_info\"}\n",
       .status = 1,
       .in_order = {{{"id", "info"}}, {{"timedOut", {{"timeoutMs", 300}, {"open", {"refresh"}}}}}},
       .absent = {{{"id", "refresh"}}},
       .fetch_map = driver_world_map(600'000),
       .args = {"--timeout-ms", "300"}},
  };
  for (const DriverCase& c : cases) check_driver_case(c);
}

// Both runs send the same command. Without the application handle the boot_progress events
// disappear, while sources_updated and the answer still come, so these two do not depend on it.
TEST(CmdDriverTest, BootProgressOnlyOnceTheApplicationHandleIsSet) {
  const std::string lines = R"({"id": "refresh", "cmd": "refresh_sources", "args": {"force": true}})";
  const DriverCase cases[] = {
      {.name = "with the handle",
       .lines = lines,
       .in_order = {{{"event", "boot_progress"}}, {{"event", "sources_updated"}}, {{"id", "refresh"}}},
       .fetch_map = driver_world_map()},
      {.name = "--no-app",
       .lines = lines,
       .in_order = {{{"event", "sources_updated"}}, {{"id", "refresh"}}},
       .absent = {{{"event", "boot_progress"}}},
       .fetch_map = driver_world_map(),
       .args = {"--no-app"}},
  };
  for (const DriverCase& c : cases) check_driver_case(c);
}

// Both cases serve the mirror's document with the host policy on, and differ just in the stored
// approvedHosts. A host without approval fails its own source: the refresh still answers, with
// status 0 and the five fixed sources listed.
TEST(CmdDriverTest, TheStoredApprovedHostsPassTheHostPolicy) {
  const std::string repos_file = "lv-kestrelwarden/repos.json";
  const Json user = {{"user", {{{"name", "Mirror"}, {"url", kDriverMirrorUrl}}}}};
  // Copied before the approval is added, so `user` stays the file without it.
  Json approved = user;
  approved["approvedHosts"] = {"mirror.example.org"};
  const std::string lines = R"({"id": "refresh", "cmd": "refresh_sources", "args": {"force": true}})";
  const Json mirror_source = {{"url", kDriverMirrorUrl}};
  const DriverCase cases[] = {
      {.name = "approved",
       .lines = lines,
       .in_order = {{{"id", "refresh"}, {"ok", {{{"id", "reaper"}}, {{"id", "reaper-hashes"}}, {{"id", "reapack"}},
                                                {{"id", "reateam"}}, {{"id", "lumivester"}},
                                                {{"url", kDriverMirrorUrl}, {"ok", true}}}}}},
       .fetch_map = driver_world_map(std::nullopt, true, true),
       .home_files = {{".local/share/" + repos_file, approved.dump()}}},
      {.name = "not approved",
       .lines = lines,
       .in_order = {{{"id", "refresh"}, {"ok", {{{"id", "reaper"}}, {{"id", "reaper-hashes"}}, {{"id", "reapack"}},
                                                {{"id", "reateam"}}, {{"id", "lumivester"}},
                                                {{"url", kDriverMirrorUrl}, {"ok", false}}}}}},
       .fetch_map = driver_world_map(std::nullopt, true, true),
       .home_files = {{".local/share/" + repos_file, user.dump()}}},
  };
  for (const DriverCase& c : cases) check_driver_case(c);
}

// --commands prints the command table, row for row, and runs nothing.
TEST(CmdDriverTest, CommandsPrintsTheTable) {
  CmdFlow flow;
  flow.args = {"--commands"};
  const CmdFlowRun run = run_cmd_flow(flow);
  ASSERT_EQ(run.status, 0) << run.output;
  // The whole output is parsed as one document, so any other text printed beside the table would
  // fail here.
  const auto printed = lvkw_core::util::json::parse(run.output);
  ASSERT_TRUE(printed.has_value()) << run.output;
  const auto table = lvkw_app::command_table();
  ASSERT_TRUE(printed->is_array());
  // The sizes must agree before the loop, which reads both sides by the same index.
  ASSERT_EQ(printed->size(), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const lvkw_app::Command& row = table[i];
    const Json& got = (*printed)[i];
    SCOPED_TRACE(std::string(row.name));
    EXPECT_EQ(got["name"], std::string(row.name));
    EXPECT_EQ(got["mode"], row.mode == lvkw_app::Mode::Sync ? "sync" : "async");
    ASSERT_EQ(got["args"].size(), row.args.size());
    for (std::size_t a = 0; a < row.args.size(); ++a) {
      EXPECT_EQ(got["args"][a]["key"], std::string(row.args[a].key));
      EXPECT_EQ(got["args"][a]["optional"], row.args[a].optional);
      // The table's own type is not compared here, just that some text is printed for it; the row
      // below checks the texts themselves.
      EXPECT_TRUE(got["args"][a]["type"].is_string());
    }
  }
  // One row whole, the types' texts with it.
  const auto add_repo = lvkw_app::find_command("add_repo");
  ASSERT_TRUE(add_repo.has_value());
  // The index found in the table also fits the printed list, since the loop above has compared the
  // names row by row.
  EXPECT_EQ((*printed)[*add_repo],
            Json::parse(R"({"name": "add_repo", "mode": "async", "args": [
                {"key": "url", "type": "text", "optional": false},
                {"key": "name", "type": "text", "optional": true},
                {"key": "approveHost", "type": "bool", "optional": true}]})"));
}

}  // namespace
}  // namespace lvkw_test
