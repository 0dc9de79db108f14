// From one bridge message to exactly one envelope text: a value, an
// ApiError, the shell's own texts, and messages that cannot be read whole.
#include "app/bridge_message.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/app_world.hpp"

namespace lvkw_app {
namespace {

namespace json = lvkw_core::util::json;
using json::Json;
using lvkw_test::AppWorld;
using namespace std::chrono_literals;

// Every envelope a message produced, and the first one as a future.
class EnvelopeLog {
 public:
  // The callback keeps a pointer to this log and may run on a pool thread, so the log must outlive
  // the world that calls it.
  EnvelopeDone done() {
    return [this](std::string envelope) {
      std::lock_guard lock(mutex_);
      // A promise can be set once only and a second set_value would throw, so further envelopes
      // just go into the list, where the test can count them. This comes before the push because
      // the push moves the text away.
      if (texts_.empty()) first_.set_value(envelope);
      texts_.push_back(std::move(envelope));
    };
  }
  // Call it once per log, since a promise gives out its future a single time.
  std::future<std::string> first() { return first_.get_future(); }
  // The first future can be ready a moment before its text is in the list, so read this after the
  // world is gone.
  std::vector<std::string> texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  std::mutex mutex_;
  std::promise<std::string> first_;
  std::vector<std::string> texts_;
};

struct MessageCase {
  const char* label;
  std::string message;
  // The envelope expected, given the world (some values come from it).
  std::function<std::string(AppWorld&)> expected;
  // Left empty in most cases; the loop tests it before calling.
  std::function<void(AppWorld&)> prepare = {};
};

// The shell's refusal of a message it cannot read, with the parser's words.
std::string unreadable(std::string_view message) {
  // The message must be one the parser rejects, because its error is read without a check. Taking
  // the words from the parser keeps the cases free of its exact wording.
  return json::compact(Json{{"ok", false}, {"text", unreadable_message_text(json::parse(message).error().message())}});
}

// The shell's own refusals carry a plain "text", while an ApiError goes under "error" with a code
// and a message.
std::string shell_text(std::string text) { return json::compact(Json{{"ok", false}, {"text", std::move(text)}}); }

std::string app_info_value(AppWorld& world) {
  // The keys are added as ok and then value, the order the literal envelopes in the table have
  // too.
  Json envelope = Json::object();
  envelope["ok"] = true;
  // Asked of the same world that will get the message, so values that depend on the world agree.
  envelope["value"] = std::get<Json>(world.call("app_info"));
  return json::compact(envelope);
}

TEST(BridgeMessage, EachMessageGetsOneEnvelope) {
  using namespace std::string_literals;
  // For messages that parse as JSON but are not an array of exactly two members with a text first.
  // The lambdas below hold it by reference, which is fine as they run within this function.
  const std::string wrong_shape = shell_text(unreadable_message_text("expected [command name, arguments]"));
  // Messages with a U+0000 need the s suffix: as a plain literal, the string would end at that
  // character and the case would test a shorter message.
  const std::vector<MessageCase> cases = {
      {"synchronous value null", R"(["cancel_apply",{}])", [](AppWorld&) { return R"({"ok":true,"value":null})"; }},
      {"ApiError from a pool thread", R"(["list_installs",{"extra":[1,2]}])",
       [](AppWorld&) {
         return R"({"ok":false,"error":{"code":"reaper_running","message":"REAPER is running: \"x\""}})";
       },
       [](AppWorld& world) {
         // Replaces the handler for this world only, to get an ApiError with quotes in it that the
         // envelope must escape.
         world.override_handler("list_installs", [](Context&, const Args&) -> ApiResult<Json> {
           return std::unexpected(ApiError{ApiCode::ReaperRunning, "REAPER is running: \"x\""});
         });
       }},
      {"a value", R"(["app_info",{}])", app_info_value},
      {"null arguments read as {}", R"(["app_info",null])", app_info_value},
      {"built by bridge_message_text", bridge_message_text("app_info", Json::object()), app_info_value},
      {"name compared case-sensitively", R"(["App_info",{}])",
       [](AppWorld&) { return shell_text("unknown command: App_info"); }},
      {"a trailing blank is part of the name", R"(["app_info ",{}])",
       [](AppWorld&) { return shell_text("unknown command: app_info "); }},
      {"an escaped U+0000 is part of the name", R"(["app_info\u0000x",{}])",
       [](AppWorld&) { return shell_text("unknown command: app_info\0x"s); }},
      {"so is anything after it", bridge_message_text("cancel_apply\0x"s, Json::object()),
       [](AppWorld&) { return shell_text("unknown command: cancel_apply\0x"s); }},
      {"a raw U+0000", "[\"app_info\0x\",{}]"s, [](AppWorld&) { return unreadable("[\"app_info\0x\",{}]"s); }},
      {"an escaped lone surrogate", R"(["cancel_apply\ud800xyz",{}])",
       [](AppWorld&) { return unreadable(R"(["cancel_apply\ud800xyz",{}])"); }},
      {"a lone surrogate's bytes", "[\"cancel_apply\xED\xA0\x80xyz\",{}]",
       [](AppWorld&) { return unreadable("[\"cancel_apply\xED\xA0\x80xyz\",{}]"); }},
      {"ill-formed UTF-8", "[\"app_info\xFF\",{}]", [](AppWorld&) { return unreadable("[\"app_info\xFF\",{}]"); }},
      {"trailing junk", R"(["app_info",{}]x)", [](AppWorld&) { return unreadable(R"(["app_info",{}]x)"); }},
      {"the name and a line break", "app_info\n{}", [](AppWorld&) { return unreadable("app_info\n{}"); }},
      {"empty", "", [](AppWorld&) { return unreadable(""); }},
      {"a name alone", R"("app_info")", [&](AppWorld&) { return wrong_shape; }},
      {"no arguments", R"(["app_info"])", [&](AppWorld&) { return wrong_shape; }},
      {"a third member", R"(["app_info",{},{}])", [&](AppWorld&) { return wrong_shape; }},
      {"a name that is not a text", R"([5,{}])", [&](AppWorld&) { return wrong_shape; }},
      {"an object", R"({"command":"app_info","args":{}})", [&](AppWorld&) { return wrong_shape; }},
      {"arguments that are not a map", R"(["app_info",5])",
       [](AppWorld&) { return shell_text("invalid arguments of command app_info: invalid type: integer `5`, expected a map"); }},
      {"arguments read whole", R"(["remove_install",{"id":5}])",
       [](AppWorld&) {
         // A value of the wrong type is reported with the argument's name and both types; an
         // absent one, in the next case, only as missing.
         return shell_text("invalid argument `id` of command remove_install: invalid type: integer `5`, expected a string");
       }},
      {"no id", R"(["remove_install",{}])",
       [](AppWorld&) { return shell_text("invalid argument `id` of command remove_install: missing"); }},
  };

  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Declared outside the block below so that it is destroyed after the world, whose threads may
    // still call into it.
    EnvelopeLog log;
    std::string expected;
    {
      // A new world for each case, so an overridden handler does not reach the next one.
      AppWorld world;
      if (c.prepare) c.prepare(world);
      // Worked out after prepare and before the message is sent, as it may run a command in this
      // world itself.
      expected = c.expected(world);
      auto first = log.first();
      run_bridge_message(world.commands(), c.message, log.done());
      // Without this limit a message that never gets its envelope would hang the test in get().
      ASSERT_EQ(first.wait_for(30s), std::future_status::ready);
      EXPECT_EQ(first.get(), expected);
    }
    // The world is gone and its runtime joined: no second envelope can come.
    EXPECT_EQ(log.texts(), std::vector<std::string>{expected});
  }
}

}  // namespace
}  // namespace lvkw_app
