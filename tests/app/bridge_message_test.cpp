// From one bridge message to exactly one envelope text: a value, an
// ApiError, the shell's own texts, and a message without arguments.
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
  EnvelopeDone done() {
    return [this](std::string envelope) {
      std::lock_guard lock(mutex_);
      if (texts_.empty()) first_.set_value(envelope);
      texts_.push_back(std::move(envelope));
    };
  }
  std::future<std::string> first() { return first_.get_future(); }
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
  std::function<void(AppWorld&)> prepare = {};
};

TEST(BridgeMessage, EachMessageGetsOneEnvelope) {
  const std::vector<MessageCase> cases = {
      {"synchronous value null", "cancel_apply\n{}", [](AppWorld&) { return R"({"ok":true,"value":null})"; }},
      {"ApiError from a pool thread", "list_installs\n{\"extra\":[1,2]}",
       [](AppWorld&) {
         return R"({"ok":false,"error":{"code":"reaper_running","message":"REAPER is running: \"x\""}})";
       },
       [](AppWorld& world) {
         world.override_handler("list_installs", [](Context&, const Args&) -> ApiResult<Json> {
           return std::unexpected(ApiError{ApiCode::ReaperRunning, "REAPER is running: \"x\""});
         });
       }},
      {"name compared case-sensitively", "App_info\n{}",
       [](AppWorld&) { return R"({"ok":false,"text":"unknown command: App_info"})"; }},
      {"unknown name without arguments", "no_such", [](AppWorld&) { return R"({"ok":false,"text":"unknown command: no_such"})"; }},
      {"arguments that are not JSON", "app_info\n{bad",
       [](AppWorld&) {
         return std::string(R"({"ok":false,"text":"invalid arguments of command app_info: )" +
                      json::parse("{bad").error().message() + R"("})");
       }},
      {"empty argument text", "cancel_apply\n",
       [](AppWorld&) {
         return std::string(R"({"ok":false,"text":"invalid arguments of command cancel_apply: )" +
                      json::parse("").error().message() + R"("})");
       }},
      {"only the first newline splits", "remove_install\n{\n\"id\": 5\n}",
       [](AppWorld&) {
         return R"({"ok":false,"text":"invalid argument `id` of command remove_install: invalid type: integer `5`, expected a string"})";
       }},
      {"no arguments: the whole text is the name", "app_info",
       [](AppWorld& world) {
         Json envelope = Json::object();
         envelope["ok"] = true;
         envelope["value"] = std::get<Json>(world.call("app_info"));
         return json::compact(envelope);
       }},
      {"no arguments read as {}", "remove_install",
       [](AppWorld&) {
         return R"({"ok":false,"text":"invalid argument `id` of command remove_install: missing"})";
       }},
  };

  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.label);
    EnvelopeLog log;
    std::string expected;
    {
      AppWorld world;
      if (c.prepare) c.prepare(world);
      expected = c.expected(world);
      auto first = log.first();
      run_bridge_message(world.commands(), c.message, log.done());
      ASSERT_EQ(first.wait_for(30s), std::future_status::ready);
      EXPECT_EQ(first.get(), expected);
    }
    // The world is gone and its runtime joined: no second envelope can come.
    EXPECT_EQ(log.texts(), std::vector<std::string>{expected});
  }
}

}  // namespace
}  // namespace lvkw_app
