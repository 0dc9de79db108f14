// Argument decoding of every command, checked against the command list as
// the interface knows it: each row's name, mode, arguments and injected
// values, then what reaches the handler and what is refused before it.
#include "app/handler/args.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/commands/table.hpp"
#include "app/dispatcher.hpp"
#include "tests/support/app_world.hpp"
#include "tests/support/command_checks.hpp"

namespace lvkw_app {
namespace {

namespace json = lvkw_core::util::json;
using json::Json;
using lvkw_test::AppFixture;
using lvkw_test::outcome_text;

// One expected argument of a command. `optional` defaults to false, so a two-part entry such as
// {"id", Text} in the list below declares a required argument, and only entries that add Opt may
// be left out by the page.
struct Arg {
  std::string key;
  ArgType type;
  bool optional = false;
};

// One expected command, compared field by field with the entry at the same index in
// command_table(). It also drives the decoding tests, which build their calls from `args`.
struct Row {
  std::string name;
  Mode mode;
  std::vector<Arg> args;
  // Bit mask of kInjectState and kInjectHandle; 0 means that nothing is injected.
  std::uint8_t inject;
};

constexpr auto S = Mode::Sync;
constexpr auto A = Mode::Async;
constexpr std::uint8_t kState = kInjectState;
constexpr std::uint8_t kHandle = kInjectHandle;
constexpr std::uint8_t kBoth = kInjectState | kInjectHandle;
constexpr auto Text = ArgType::Text;
constexpr auto Texts = ArgType::TextList;
constexpr auto Bool = ArgType::Bool;
constexpr auto Path = ArgType::Path;
// Stands in third place in an Arg's braces, so the list reads Opt where a bare `true` would say
// little.
constexpr bool Opt = true;

// The interface's command list, written out independently of the table.
const std::vector<Row> kRows = {
    {"app_info", S, {}, 0},
    {"list_installs", A, {}, kState},
    {"add_install", A, {{"dir", Path}, {"label", Text, Opt}}, kState},
    {"rename_install", A, {{"id", Text}, {"label", Text}}, kState},
    {"remove_install", S, {{"id", Text}}, 0},
    {"overview", A, {{"installId", Text}}, kState},
    {"refresh_sources", A, {{"force", Bool}}, kBoth},
    {"plan_action", A,
     {{"installId", Text}, {"action", ArgType::Action}, {"ids", Texts}, {"replaceForeign", Texts, Opt},
      {"skipRequires", Texts, Opt}},
     kState},
    {"plan_update_all", A,
     {{"installId", Text}, {"includeUnknown", Bool}, {"replaceForeign", Texts, Opt}, {"skipRequires", Texts, Opt}},
     kState},
    {"plan_profile", A,
     {{"installId", Text}, {"profileId", Text}, {"replaceForeign", Texts, Opt}, {"skipRequires", Texts, Opt}},
     kState},
    {"new_install_plan", A,
     {{"kind", ArgType::Kind}, {"dir", Path, Opt}, {"components", Texts}, {"theme", Bool}, {"workspace", Bool, Opt}},
     kState},
    {"apply_plan", A, {{"planId", Text}, {"dryRun", Bool}}, kBoth},
    {"cancel_apply", S, {}, 0},
    {"list_journals", S, {{"installId", Text}}, 0},
    {"undo_journal", A, {{"installId", Text}, {"journalId", Text}}, kState},
    {"set_pinned", S, {{"installId", Text}, {"id", Text}, {"pinned", Bool}}, 0},
    {"get_settings", S, {}, 0},
    {"set_settings", S, {{"settings", ArgType::Settings}}, 0},
    {"list_profiles", S, {}, 0},
    {"list_notes", S, {}, 0},
    {"set_note", S, {{"key", Text}, {"note", Text}, {"rating", ArgType::Rating}}, 0},
    {"save_profile", S, {{"profile", ArgType::Profile}}, 0},
    {"delete_profile", S, {{"id", Text}}, 0},
    {"open_path", A, {{"path", Path}}, kHandle},
    {"pick_folder", A, {{"title", Text}}, kHandle},
    {"catalog", A, {}, kState},
    {"relocate_install", A, {{"id", Text}, {"dir", Path}}, kState},
    {"open_url", S, {{"url", Text}}, kHandle},
    {"launch_reaper", A, {{"installId", Text}}, kHandle},
    {"app_update_check", A, {}, 0},
    {"app_update_install", A, {}, kHandle},
    {"list_repos", A, {}, kState},
    {"add_repo", A, {{"url", Text}, {"name", Text, Opt}, {"approveHost", Bool, Opt}}, kState},
    {"set_repo_enabled", A, {{"id", Text}, {"enabled", Bool}}, kState},
    {"remove_repo", A, {{"id", Text}}, kState},
    {"browse_packages", A, {{"installId", Text}, {"query", ArgType::Query}}, kState},
    {"approve_plan_hosts", S, {{"planId", Text}}, kState},
    {"reapack_repo_ids", S, {{"installId", Text}}, 0},
    {"plan_repo_to_reapack", S, {{"installId", Text}, {"repoId", Text}}, kState},
    {"list_backups", A, {{"installId", Text}}, 0},
    {"create_backup", A, {{"installId", Text}}, kBoth},
    {"restore_backup", A, {{"installId", Text}, {"backupId", Path}, {"trustUnverified", Bool, Opt}}, kBoth},
    {"delete_backup", A, {{"installId", Text}, {"backupId", Path}}, 0},
};

// Per type: a value the page may send, the form the test expects the
// handler to see, a value of the wrong kind and the reader's refusal of it.
struct Sample {
  Json sent;
  Json seen;
  Json wrong;
  // Only the reason, without the "shell invalid argument ..." prefix, which the test puts in front
  // together with the key and the command name.
  std::string refusal;
};

// Serves as both the sent and the seen form. seen() gives a profile back with every key to_json
// writes, so this text has to spell out each of them, including those holding plain values such as
// "builtin":false.
const Json kProfile = Json::parse(R"({"id":"p1","name":"Mine","builtin":false,"components":["sws"],"theme":true})");

// Text, path and list samples carry the argument's key. Two arguments of one type in the same
// command therefore get different values: rename_install sends "v-id" and "v-label", and a decoder
// that swapped them would fail the comparison.
Sample sample(ArgType type, const std::string& key) {
  switch (type) {
    case ArgType::Text: return {"v-" + key, "v-" + key, 7, "invalid type: integer `7`, expected a string"};
    // The system calls would act on "/home/a": refused whole.
    case ArgType::Path:
      // The length 18 is needed: 7 bytes of "/home/a", the NUL, then 10 bytes of "/../../etc".
      // Built from the bare literal, the string would end at the NUL and be the acceptable path
      // "/home/a", so the refusal would not be tested.
      return {"/v/" + key, "/v/" + key, std::string("/home/a\0/../../etc", 18), "a path may not contain U+0000"};
    case ArgType::TextList:
      return {Json::array({"a", key}), Json::array({"a", key}), "a", R"(invalid type: string "a", expected a sequence)"};
    case ArgType::Bool: return {true, true, "true", R"(invalid type: string "true", expected a boolean)"};
    case ArgType::Action:
      // An enum may arrive as a plain text or as an object with the name as its one key and null
      // as the value. The object form is sent here, and both decode to the same "remove". The
      // wrong value differs from a valid name only in its capital letter.
      return {Json::parse(R"({"remove":null})"), "remove", "Install",
              "unknown variant `Install`, expected one of `install`, `update`, `remove`, `reinstall`, `repair`"};
    case ArgType::Kind:
      return {Json::parse(R"({"portable":null})"), "portable", "Portable",
              "unknown variant `Portable`, expected one of `standard`, `portable`"};
    // 255 and 256 lie on either side of the upper limit of an unsigned 8-bit value.
    case ArgType::Rating: return {255, 255, 256, "invalid value: integer `256`, expected u8"};
    case ArgType::Settings: {
      // The expected reason is taken from Settings::from_json itself. The test thus checks that
      // the dispatcher passes that message on unchanged, not how it is worded. The value sent, 3,
      // must differ from the default of `keepBackups`, because seen() drops keys that equal their
      // default.
      Json wrong = Json::parse(R"({"keepBackups":"10"})");
      return {Json::parse(R"({"keepBackups":3})"), Json::parse(R"({"keepBackups":3})"), wrong,
              lvkw_core::manager::Settings::from_json(wrong).error().message()};
    }
    case ArgType::Profile: {
      // The object lacks the profile's other keys, and the reason again comes from the record's
      // own reader, so from_json has to fail on this value for error() to be usable.
      Json wrong = Json::parse(R"({"id":"p1"})");
      return {kProfile, kProfile, wrong, lvkw_core::manager::Profile::from_json(wrong).error().message()};
    }
    case ArgType::Query:
      // The positional form of a query: text, repo, kind, status, offset. The three empty strings
      // and the absent sixth item, the limit, leave their fields at the defaults, so only text and
      // offset show up in the seen form.
      return {Json::parse(R"(["drums", "", "", "", 5])"), Json::parse(R"({"text":"drums","offset":5})"), "drums",
              lvkw_core::browse::BrowseQuery::from_json(Json("drums")).error().message()};
  }
  // Each case above returns, so this is reached only for a type that has no case. A new ArgType
  // needs a sample of its own before a row can use it.
  return {};
}

// What the test expects of a decoded value, in the samples' "seen" form:
// records by the keys that differ from their defaults.
Json seen(const ArgValue& value) {
  // The branches are chosen at compile time because each alternative needs different code: to_json
  // or the field names would not compile for a plain bool or string.
  return std::visit(
      [](const auto& v) -> Json {
        using T = std::decay_t<decltype(v)>;
        // Enums are compared by their text, which makes both accepted spellings look alike to the
        // tests.
        if constexpr (std::is_same_v<T, lvkw_core::planner::Action> || std::is_same_v<T, lvkw_core::model::InstallKind>) {
          return std::string(json::enum_text(v));
        } else if constexpr (std::is_same_v<T, lvkw_core::manager::Settings>) {
          // Everything equal to a default-constructed Settings is removed, so a test states just
          // the keys it sent. The output follows the key order of to_json, not that of the input:
          // the case that sends backupDir before defaultPortableDir expects them the other way
          // round.
          Json all = to_json(v);
          Json defaults = to_json(lvkw_core::manager::Settings{});
          Json out = Json::object();
          for (auto it = all.begin(); it != all.end(); ++it) {
            if (it.value() != defaults[it.key()]) out[it.key()] = it.value();
          }
          return out;
        } else if constexpr (std::is_same_v<T, lvkw_core::manager::Profile>) {
          // Not reduced to the differences, unlike settings: the whole record is compared.
          return to_json(v);
        } else if constexpr (std::is_same_v<T, lvkw_core::browse::BrowseQuery>) {
          // Empty texts and zero numbers count as defaults and are left out, so an offset sent as
          // 0 looks the same as one not sent. The order of these inserts matters to the cases that
          // compare dumped text: text, repo, kind, status, offset, limit.
          Json out = Json::object();
          if (!v.text.empty()) out["text"] = v.text;
          if (!v.repo.empty()) out["repo"] = v.repo;
          if (!v.kind.empty()) out["kind"] = v.kind;
          if (!v.status.empty()) out["status"] = v.status;
          if (v.offset) out["offset"] = v.offset;
          if (v.limit) out["limit"] = v.limit;
          return out;
        } else {
          // Plain values, such as texts, text lists, flags and ratings, convert to JSON directly.
          // A new record type among the alternatives needs its own branch above.
          return Json(v);
        }
      },
      value);
}

// Covers just the entries the decoder stored. An optional argument filled in with a default
// instead of being left out would appear as an extra key and fail the comparison.
Json seen(const Args& args) {
  Json out = Json::object();
  for (const auto& [key, value] : args.entries()) out[std::string(key)] = seen(value);
  return out;
}

// The samples of the row's arguments: required ones always, optional ones
// when asked.
Json sent_args(const Row& row, bool with_optional) {
  Json out = Json::object();
  for (const Arg& a : row.args) {
    if (!a.optional || with_optional) out[a.key] = sample(a.type, a.key).sent;
  }
  return out;
}

// Must choose arguments by the same rule as sent_args(), since the tests pair the two: what one
// sends, the other expects.
Json seen_args(const Row& row, bool with_optional) {
  Json out = Json::object();
  for (const Arg& a : row.args) {
    if (!a.optional || with_optional) out[a.key] = sample(a.type, a.key).seen;
  }
  return out;
}

// Compares by index, so a row that moved fails just as a changed one does.
TEST(CommandTableTest, RowsInTheirOrder) {
  const auto table = command_table();
  // These are assertions, not expectations, because the loop indexes both lists by the same
  // number. The literal 43 also makes a command added to both lists show up here.
  ASSERT_EQ(table.size(), kRows.size());
  ASSERT_EQ(table.size(), 43u);
  std::size_t sync = 0;
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    const Row& want = kRows[i];
    const Command& got = table[i];
    EXPECT_EQ(got.name, want.name) << i;
    EXPECT_EQ(got.mode, want.mode) << want.name;
    EXPECT_EQ(got.inject, want.inject) << want.name;
    EXPECT_NE(got.handler, nullptr) << want.name;
    // Ends the test on a mismatch, since the loop below would otherwise read past the shorter
    // argument list.
    ASSERT_EQ(got.args.size(), want.args.size()) << want.name;
    for (std::size_t k = 0; k < want.args.size(); ++k) {
      EXPECT_EQ(got.args[k].key, want.args[k].key) << want.name;
      EXPECT_EQ(got.args[k].type, want.args[k].type) << want.name << " " << want.args[k].key;
      EXPECT_EQ(got.args[k].optional, want.args[k].optional) << want.name << " " << want.args[k].key;
    }
    // The lookup must lead back to this very index. Of two rows sharing a name at least one would
    // fail here, as a name can yield only one index.
    EXPECT_EQ(find_command(want.name), i);
    // Adds 1 for a synchronous row and 0 for the others. The total below is 16 of 43, which leaves
    // 27 asynchronous ones, the number the dispatcher's own test waits for.
    sync += got.mode == Mode::Sync;
  }
  EXPECT_EQ(sync, 16u);
}

// Every command, through the dispatcher: the handler sees exactly the
// declared arguments that were given; each required one missing, null or of
// the wrong kind is refused with the shell's text and the handler never runs.
TEST_F(AppFixture, EveryCommandDecodesItsArguments) {
  // Filled by the handlers, which for asynchronous commands run on other threads, so every access
  // goes through `mu`. The fixture's app outlives these locals, and the handlers refer to them, so
  // no call may still be running when the test body ends.
  std::map<std::string, std::vector<Args>> received;
  std::mutex mu;
  for (const Row& row : kRows) {
    // Every handler is replaced before the first call. The name is captured as a copy, because the
    // handlers run in the second loop, after this loop's `row` is gone.
    app.override_handler(row.name, [&, name = row.name](Context& ctx, const Args& args) -> ApiResult<Json> {
      EXPECT_EQ(ctx.command, name);
      std::lock_guard lock(mu);
      received[name].push_back(args);
      // A null result becomes "value null", which the checks below take as the sign of a handled
      // call.
      return Json(nullptr);
    });
  }
  // Looking up a command that has not run yet creates an empty list, so the answer is 0.
  const auto runs = [&](const std::string& name) {
    std::lock_guard lock(mu);
    return received[name].size();
  };
  // Requires at least one recorded call, since back() on an empty list is undefined. The assertion
  // on runs() below guarantees that before the first use.
  const auto last = [&](const std::string& name) {
    std::lock_guard lock(mu);
    return seen(received[name].back());
  };

  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    // Required arguments only, with keys nobody declares (the page's own
    // names for injected values among them), which are ignored.
    Json minimal = sent_args(row, false);
    minimal["state"] = "page";
    minimal["app"] = 1;
    minimal["handle"] = nullptr;
    minimal["st"] = Json::array();
    EXPECT_EQ(outcome_text(app.call(row.name, minimal)), "value null");
    // Exactly one run for one call; stopping here on failure also protects last(), which reads the
    // newest record.
    ASSERT_EQ(runs(row.name), 1u);
    // The comparison is exact, so one of the undeclared keys reaching the handler would fail it.
    EXPECT_EQ(last(row.name), seen_args(row, false));

    // Every argument given.
    EXPECT_EQ(outcome_text(app.call(row.name, sent_args(row, true))), "value null");
    EXPECT_EQ(last(row.name), seen_args(row, true));

    // Optional arguments as null: not given.
    Json nulls = sent_args(row, false);
    // For a row without optional arguments this simply repeats the required-only call.
    for (const Arg& a : row.args) {
      if (a.optional) nulls[a.key] = nullptr;
    }
    EXPECT_EQ(outcome_text(app.call(row.name, nulls)), "value null");
    EXPECT_EQ(last(row.name), seen_args(row, false));

    // Taken after the three accepted calls above, so it is 3 when they all passed. It must still
    // hold after all the refusals below.
    std::size_t handled = runs(row.name);
    for (const Arg& a : row.args) {
      const Sample s = sample(a.type, a.key);
      std::vector<std::pair<Json, std::string>> refusals = {
          {s.wrong, s.refusal},
      };
      // Null counts as "not given" for an optional argument, as shown above, and is refused only
      // for a required one.
      if (!a.optional) {
        refusals.emplace_back(nullptr, "null");
      }
      for (const auto& [value, reason] : refusals) {
        // Starts from a complete, valid set and spoils one value, so the refusal can only be about
        // that key. Optional arguments go through this as well: a wrong kind is refused, not
        // treated as absent.
        Json args = sent_args(row, true);
        args[a.key] = value;
        EXPECT_EQ(outcome_text(app.call(row.name, args)),
                  "shell invalid argument `" + a.key + "` of command " + row.name + ": " + reason)
            << a.key << " = " << value.dump();
      }
      // A key that is absent gives the reason "missing", while one that is present with null gives
      // "null"; the two must stay distinct.
      if (!a.optional) {
        Json args = sent_args(row, true);
        args.erase(a.key);
        EXPECT_EQ(outcome_text(app.call(row.name, args)),
                  "shell invalid argument `" + a.key + "` of command " + row.name + ": missing");
      }
    }
    EXPECT_EQ(runs(row.name), handled) << "the handler ran for refused arguments";
  }
}

// The cases the command list singles out, and the arguments object itself.
TEST_F(AppFixture, ArgumentCases) {
  // One list serves all commands, so the loop at the end tells a handled call by the list's
  // growth, not by the command's name.
  std::vector<Json> seen_by_handler;
  std::mutex mu;
  for (const Row& row : kRows) {
    app.override_handler(row.name, [&](Context&, const Args& args) -> ApiResult<Json> {
      std::lock_guard lock(mu);
      seen_by_handler.push_back(seen(args));
      return Json(nullptr);
    });
  }
  // The arguments are kept as text so that a case can hold what a built object could not, such as
  // the same key twice.
  struct Case {
    std::string name;
    std::string args;     // JSON text; repeated keys stay as written
    std::string outcome;  // "seen {...}" for a handled call, else the answer
  };
  const std::string setnote = "shell invalid argument `rating` of command set_note: ";
  const std::string planaction = "shell invalid argument `action` of command plan_action: ";
  std::string kE40, kE31;  // "é" 40 and 31 times: 80 and 62 bytes
  // Puts 31 letters into the first string and the remaining 9 into the second; the next statement
  // joins them to 40. The cut is at 64 bytes: "a" and 31 letters of two bytes make 63, and a 32nd
  // letter would end at byte 65, so the echo stops at 63. The full value has 1 + 80 = 81 bytes.
  for (int i = 0; i < 40; ++i) (i < 31 ? kE31 : kE40) += "é";
  kE40 = kE31 + kE40;
  // Several cases sit on a boundary. A text of exactly 64 bytes is echoed whole, while one of 1 <<
  // 20 = 1048576 bytes is cut to 64 and followed by its length. A rating of 5.0 is refused
  // although its value is whole. Null in place of the arguments object counts as an empty object,
  // so app_info runs and remove_install reports `id` as missing, but a list or a string is refused
  // outright. A repeated key matters only if the command declares it: two `id` keys are refused,
  // two `other` keys are ignored.
  const std::vector<Case> cases = {
      {"App_info", "{}", "shell unknown command: App_info"},
      {"app_info ", "{}", "shell unknown command: app_info "},
      {"", "{}", "shell unknown command: "},
      {"set_note", R"({"key":"k","note":"n","rating":256})", setnote + "invalid value: integer `256`, expected u8"},
      {"set_note", R"({"key":"k","note":"n","rating":-1})", setnote + "invalid value: integer `-1`, expected u8"},
      {"set_note", R"({"key":"k","note":"n","rating":5.0})",
       setnote + "invalid type: floating point `5`, expected u8"},
      {"set_note", R"({"key":"k","note":"n","rating":"5"})", setnote + R"(invalid type: string "5", expected u8)"},
      {"set_note", R"({"key":"k","note":"n","rating":0})", R"(seen {"key":"k","note":"n","rating":0})"},
      {"set_note", R"({"key":"k","note":"n","rating":5})", R"(seen {"key":"k","note":"n","rating":5})"},
      {"set_note", R"({"key":"k","note":"n","rating":255})", R"(seen {"key":"k","note":"n","rating":255})"},
      {"add_install", R"({"dir":"/x"})", R"(seen {"dir":"/x"})"},
      {"add_install", R"({"dir":"/x","label":null})", R"(seen {"dir":"/x"})"},
      {"plan_action", R"({"installId":"i","action":"update","ids":[],"replaceForeign":"x"})",
       "shell invalid argument `replaceForeign` of command plan_action: "
       R"(invalid type: string "x", expected a sequence)"},
      {"plan_action", R"({"installId":"i","action":"update","ids":[],"replaceForeign":["x",1]})",
       "shell invalid argument `replaceForeign` of command plan_action: "
       "invalid type: integer `1`, expected a string"},
      {"apply_plan", R"({"planId":"p1"})", "shell invalid argument `dryRun` of command apply_plan: missing"},
      {"plan_action", R"({"installId":"i","action":{"remove":null},"ids":["a"]})",
       R"(seen {"installId":"i","action":"remove","ids":["a"]})"},
      {"plan_action", R"({"installId":"i","action":"Install","ids":["a"]})",
       planaction + "unknown variant `Install`, expected one of `install`, `update`, `remove`, `reinstall`, `repair`"},
      {"plan_action", R"({"installId":"i","action":3,"ids":["a"]})",
       planaction + "invalid type: integer `3`, expected an enum text"},
      {"plan_action", R"({"installId":"i","action":{"remove":1},"ids":["a"]})",
       planaction + "invalid type: map, expected an enum text"},
      {"new_install_plan", R"({"kind":{"portable":null},"components":[],"theme":false})",
       R"(seen {"kind":"portable","components":[],"theme":false})"},
      {"new_install_plan", R"({"kind":"standard","components":[],"theme":false,"dir":null,"workspace":true})",
       R"(seen {"kind":"standard","components":[],"theme":false,"workspace":true})"},
      {"new_install_plan", R"({"kind":"Portable","components":[],"theme":false})",
       "shell invalid argument `kind` of command new_install_plan: "
       "unknown variant `Portable`, expected one of `standard`, `portable`"},
      {"set_settings", R"({"settings":{"keepBackups":"10"}})",
       "shell invalid argument `settings` of command set_settings: " +
           lvkw_core::manager::Settings::from_json(Json::parse(R"({"keepBackups":"10"})")).error().message()},
      {"browse_packages", R"({"installId":"i","query":["a","b","script","updates",1,2]})",
       R"(seen {"installId":"i","query":{"text":"a","repo":"b","kind":"script","status":"updates","offset":1,"limit":2}})"},
      {"browse_packages", R"({"installId":"i","query":{"limit":7}})",
       R"(seen {"installId":"i","query":{"limit":7}})"},
      // The folders of the settings reach system calls too.
      {"set_settings", R"({"settings":{"backupDir":"/b\u0000/x"}})",
       "shell invalid argument `settings` of command set_settings: `backupDir`: a path may not contain U+0000"},
      {"set_settings", R"({"settings":{"defaultPortableDir":"\u0000"}})",
       "shell invalid argument `settings` of command set_settings: "
       "`defaultPortableDir`: a path may not contain U+0000"},
      {"set_settings", R"({"settings":{"backupDir":"/b","defaultPortableDir":"/p"}})",
       R"(seen {"settings":{"defaultPortableDir":"/p","backupDir":"/b"}})"},
      // A huge wrong value is echoed as its first bytes (cut at a character)
      // and its length.
      {"apply_plan", R"({"planId":"p1","dryRun":")" + std::string(1 << 20, 'a') + R"("})",
       R"(shell invalid argument `dryRun` of command apply_plan: invalid type: string ")" + std::string(64, 'a') +
           R"("… (1048576 bytes), expected a boolean)"},
      {"new_install_plan", R"({"kind":"a)" + kE40 + R"(","components":[],"theme":false})",
       "shell invalid argument `kind` of command new_install_plan: unknown variant `a" + kE31 +
           "`… (81 bytes), expected one of `standard`, `portable`"},
      {"apply_plan", R"({"planId":"p1","dryRun":")" + std::string(64, 'a') + R"("})",
       R"(shell invalid argument `dryRun` of command apply_plan: invalid type: string ")" + std::string(64, 'a') +
           R"(", expected a boolean)"},
      // The arguments object itself.
      {"app_info", "null", "seen {}"},
      {"app_info", "[]", "shell invalid arguments of command app_info: invalid type: sequence, expected a map"},
      {"remove_install", R"("x")",
       R"(shell invalid arguments of command remove_install: invalid type: string "x", expected a map)"},
      {"remove_install", "null", "shell invalid argument `id` of command remove_install: missing"},
      {"remove_install", R"({"id":"a","id":"b"})",
       "shell invalid argument `id` of command remove_install: duplicate field `id`"},
      {"remove_install", R"({"id":"a","other":1,"other":2})", R"(seen {"id":"a"})"},
  };
  for (const Case& c : cases) {
    const Json args = json::parse(c.args).value();
    // The count is read in a block of its own so that the lock is released before the call. The
    // handler takes the same mutex while the call waits for its answer, so holding it across the
    // call would block both.
    std::size_t before;
    {
      std::lock_guard lock(mu);
      before = seen_by_handler.size();
    }
    const Outcome o = app.call(c.name, args);
    std::string got = outcome_text(o);
    // A handled call is judged by what its handler saw, in place of its null result. Growth by
    // anything other than one entry, a second run included, gives the text "handler did not run"
    // and fails the case. Refusals are compared as they came.
    if (got == "value null") {
      std::lock_guard lock(mu);
      got = seen_by_handler.size() == before + 1 ? "seen " + seen_by_handler.back().dump() : "handler did not run";
    }
    EXPECT_EQ(got, c.outcome) << c.name << " " << c.args;
  }
}

// Every command has a handler of its own.
TEST(CommandTableTest, EveryRowHasAHandler) {
  // Uses nothing but the table, so it still reports a null handler when a size mismatch has ended
  // the row-by-row test early.
  for (const auto& command : command_table()) {
    EXPECT_NE(command.handler, nullptr) << command.name;
  }
}

TEST(ArgsTest, AccessByTypeAndKey) {
  // Built directly, without the dispatcher or any decoding. Writing std::string outright selects
  // the text alternative instead of leaving the choice to a conversion from a character pointer.
  const Args args({{"id", ArgValue(std::string("x"))}, {"dryRun", ArgValue(true)}});
  EXPECT_EQ(args.get<std::string>("id"), "x");
  EXPECT_TRUE(args.get<bool>("dryRun"));
  // An absent key yields a null pointer, not an exception, so this is the form for reading an
  // optional argument.
  EXPECT_EQ(args.get_if<std::string>("label"), nullptr);
  EXPECT_TRUE(args.has("id"));
  EXPECT_FALSE(args.has("label"));
  // A handler that asks for the wrong thing fails loudly, not with a default.
  EXPECT_THROW((void)args.get<std::string>("label"), std::logic_error);
  // Here the key exists but holds a text: asking for another type throws just as an absent key
  // does, with no conversion.
  EXPECT_THROW((void)args.get<bool>("id"), std::logic_error);
}

}  // namespace
}  // namespace lvkw_app
