// The dispatcher's running rules: when each mode answers, exactly one answer
// per handled invocation whatever the handler does, cancel_apply, and a
// catalog gate held while many commands wait for it.
#include "app/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "tests/support/app_world.hpp"
#include "tests/support/gate.hpp"

namespace lvkw_app {
namespace {

namespace json = lvkw_core::util::json;
using json::Json;
using lvkw_test::AppFixture;
using lvkw_test::AppWorld;
using lvkw_test::Gate;
using namespace std::chrono_literals;

constexpr auto kWait = 30s;  // only ever reached when something is broken

// Arguments every declared argument of the command accepts.
Json valid_args(const Command& command) {
  Json out = Json::object();
  for (const ArgSpec& spec : command.args) {
    Json& v = out[std::string(spec.key)];
    switch (spec.type) {
      case ArgType::Text:
      case ArgType::Path: v = "x"; break;
      case ArgType::TextList: v = Json::array(); break;
      case ArgType::Bool: v = false; break;
      case ArgType::Action: v = "install"; break;
      case ArgType::Kind: v = "standard"; break;
      case ArgType::Rating: v = 0; break;
      case ArgType::Settings: v = Json::object(); break;
      case ArgType::Profile:
        v = Json::parse(R"({"id":"p","name":"P","builtin":false,"components":[],"theme":false})");
        break;
      case ArgType::Query: v = Json::object(); break;
    }
  }
  return out;
}

std::string describe(const Outcome& o) {
  if (const auto* v = std::get_if<Json>(&o)) return "value " + v->dump();
  if (const auto* e = std::get_if<ApiError>(&o)) return "error " + to_json(*e).dump();
  return "shell " + std::get<ShellError>(o).text;
}

// Collects the answers of dispatch calls and counts them per call.
class Replies {
 public:
  Reply make(std::size_t id) {
    return [this, id](Outcome o) {
      std::lock_guard lock(mu_);
      answers_[id].push_back(describe(o));
      changed_.notify_all();
    };
  }
  bool wait_answered(std::size_t count) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kWait, [&] { return answers_.size() >= count; });
  }
  std::vector<std::string> of(std::size_t id) {
    std::lock_guard lock(mu_);
    return answers_[id];
  }
  std::size_t answered() {
    std::lock_guard lock(mu_);
    return answers_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::map<std::size_t, std::vector<std::string>> answers_;
};

TEST_F(AppFixture, UnknownNamesAreNotHandled) {
  for (const std::string name : {"App_info", "app_info ", "APP_INFO", "app", "", "cancel_apply\n"}) {
    bool replied = false;
    EXPECT_FALSE(app.commands().dispatch(name, Json::object(), [&](Outcome) { replied = true; })) << name;
    EXPECT_FALSE(replied) << name;
    EXPECT_EQ(describe(app.call(name)), "shell unknown command: " + name);
  }
}

// Synchronous rows answer inside dispatch; asynchronous ones only later,
// from their task.
TEST_F(AppFixture, SyncRowsAnswerBeforeDispatchReturnsAsyncRowsAfter) {
  auto gate = std::make_shared<Gate>();
  for (const Command& c : command_table()) {
    app.override_handler(c.name, [gate, async = c.mode == Mode::Async](Context& ctx, const Args&) -> ApiResult<Json> {
      if (async) gate->wait();
      return Json(std::string(ctx.command));
    });
  }
  std::vector<std::future<Outcome>> later;
  for (const Command& c : command_table()) {
    std::promise<Outcome> promise;
    auto answer = promise.get_future();
    ASSERT_TRUE(app.commands().dispatch(c.name, valid_args(c),
                                        [p = std::move(promise)](Outcome o) mutable { p.set_value(std::move(o)); }));
    if (c.mode == Mode::Sync) {
      ASSERT_EQ(answer.wait_for(0s), std::future_status::ready) << c.name;
      EXPECT_EQ(describe(answer.get()), "value \"" + std::string(c.name) + "\"");
    } else {
      EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout) << c.name;
      later.push_back(std::move(answer));
    }
  }
  EXPECT_EQ(later.size(), 27u);
  gate->open();
  for (auto& answer : later) {
    ASSERT_EQ(answer.wait_for(kWait), std::future_status::ready);
    EXPECT_TRUE(std::holds_alternative<Json>(answer.get()));
  }
}

// A handler that throws, holding the state lock, gets one answer; the lock
// is free for the next command.
TEST(CommandsTest, ThrowingHandlerAnswersOnceAndFreesTheState) {
  struct Case {
    std::string command;
    std::function<void()> raise;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"remove_install", [] { throw std::runtime_error("boom"); },
       R"(error {"code":"other","message":"command failed: boom"})"},
      {"overview", [] { throw std::runtime_error("boom"); }, R"(error {"code":"other","message":"command failed: boom"})"},
      {"remove_install", [] { throw 42; }, R"(error {"code":"other","message":"command failed: unknown exception"})"},
      {"overview", [] { throw 42; }, R"(error {"code":"other","message":"command failed: unknown exception"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.answer);
    Replies replies;
    {
      AppWorld app;
      app.override_handler(c.command, [&](Context& ctx, const Args&) -> ApiResult<Json> {
        auto state = ctx.state.state.lock();
        state->plan_counter += 1;
        c.raise();
        return Json(nullptr);
      });
      app.override_handler("list_notes", [](Context& ctx, const Args&) -> ApiResult<Json> {
        return Json(ctx.state.state.lock()->plan_counter);
      });
      app.override_handler("catalog", [](Context& ctx, const Args&) -> ApiResult<Json> {
        return Json(ctx.state.state.lock()->plan_counter);
      });
      const Command& row = command_table()[*find_command(c.command)];
      ASSERT_TRUE(app.commands().dispatch(c.command, valid_args(row), replies.make(0)));
      ASSERT_TRUE(replies.wait_answered(1));
      EXPECT_EQ(replies.of(0), std::vector<std::string>{c.answer});
      EXPECT_EQ(describe(app.call("list_notes")), "value 1");
      EXPECT_EQ(describe(app.call("catalog")), "value 1");
    }
    // Every task has ended: still one answer.
    EXPECT_EQ(replies.of(0).size(), 1u);
  }
}

TEST_F(AppFixture, CancelApplyAnswersNullAndSetsOnlyTheClaimedRunsFlag) {
  // While idle: nothing to stop, and the next claim starts clear.
  EXPECT_EQ(describe(app.call("cancel_apply", Json::parse(R"({"planId":"p1","state":true})"))), "value null");
  auto claim = claim_run(app.shared(), "a");
  ASSERT_TRUE(claim.has_value());
  ASSERT_FALSE(claim->cancel_flag().load());
  EXPECT_EQ(describe(app.call("cancel_apply")), "value null");
  EXPECT_TRUE(claim->cancel_flag().load());
  // Nothing but the claim's end lets it go; a second cancel changes nothing.
  EXPECT_EQ(describe(app.call("cancel_apply")), "value null");
  app.call("list_notes");
  EXPECT_TRUE(claim->cancel_flag().load());
}

// 100 asynchronous commands that need the catalog gate, started while the
// test holds it: none answers until it is released, a synchronous command
// answers meanwhile, and all finish afterwards, beyond the pool's thread
// limit too.
TEST_F(AppFixture, HundredAsyncCommandsWaitForTheHeldGate) {
  std::atomic<int> inside{0};
  app.override_handler("catalog", [&](Context& ctx, const Args&) -> ApiResult<Json> {
    auto gate = ctx.state.catalog_gate.acquire();
    return Json(++inside);
  });
  auto held = app.shared().catalog_gate.acquire();
  Replies replies;
  constexpr std::size_t kCount = 100;
  for (std::size_t i = 0; i < kCount; ++i) {
    ASSERT_TRUE(app.commands().dispatch("catalog", Json::object(), replies.make(i)));
  }
  EXPECT_EQ(describe(app.call("cancel_apply")), "value null");
  EXPECT_EQ(replies.answered(), 0u);
  EXPECT_EQ(inside.load(), 0);
  held.release();
  ASSERT_TRUE(replies.wait_answered(kCount));
  std::set<std::string> values;
  for (std::size_t i = 0; i < kCount; ++i) {
    const auto answers = replies.of(i);
    ASSERT_EQ(answers.size(), 1u);
    values.insert(answers[0]);
  }
  // One at a time through the gate: every count from 1 to 100 once.
  EXPECT_EQ(values.size(), kCount);
  EXPECT_EQ(inside.load(), static_cast<int>(kCount));
}

// Idle threads in both pools end at once when the dispatcher goes, not
// after their idle time.
TEST(CommandsTest, DestroyedWellWithinTheIdleTime) {
  auto app = std::make_unique<AppWorld>();
  app->override_handler("catalog", [](Context& ctx, const Args&) -> ApiResult<Json> {
    auto r = ctx.runtime.run_blocking([] { return 7; });
    return Json(r.value());
  });
  for (int i = 0; i < 4; ++i) EXPECT_EQ(describe(app->call("catalog")), "value 7");
  EXPECT_GE(app->commands().runtime().tasks().thread_count(), 1u);
  EXPECT_GE(app->commands().runtime().blocking().thread_count(), 1u);
  const auto start = std::chrono::steady_clock::now();
  app.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, ElasticPool::Limits{}.idle_timeout / 2);
}

// A queued task the runtime drops while shutting down still answers, once.
TEST(CommandsTest, DroppedTaskAnswersThatItEnded) {
  Shared shared;
  lvkw_test::RecordingHost host;
  auto commands = std::make_unique<Commands>(shared, host, Services{});
  Gate gate;
  std::atomic<std::size_t> inside{0};
  commands->replace_handler("catalog", [&](Context&, const Args&) -> ApiResult<Json> {
    ++inside;
    gate.wait();
    return Json(nullptr);
  });
  const std::size_t busy = ElasticPool::Limits{}.max_threads;
  Replies replies;
  for (std::size_t i = 0; i < busy; ++i) ASSERT_TRUE(commands->dispatch("catalog", Json::object(), replies.make(i)));
  while (inside.load() < busy) std::this_thread::yield();
  // Every thread is busy: this one waits in the queue.
  ASSERT_TRUE(commands->dispatch("catalog", Json::object(), replies.make(busy)));

  std::thread destroy([&] { commands.reset(); });
  ASSERT_TRUE(replies.wait_answered(1));
  EXPECT_EQ(replies.of(busy), std::vector<std::string>{R"(error {"code":"other","message":"command ended without an answer"})"});
  gate.open();
  destroy.join();
  for (std::size_t i = 0; i < busy; ++i) EXPECT_EQ(replies.of(i), std::vector<std::string>{"value null"}) << i;
  EXPECT_EQ(inside.load(), busy);
}

TEST(ReplyOnceTest, FirstAnswerOnlyAndAnAnswerWhenDropped) {
  std::vector<std::string> got;
  {
    ReplyOnce once([&](Outcome o) { got.push_back(describe(o)); });
    once(Json(1));
    once(Json(2));
  }
  {
    ReplyOnce dropped([&](Outcome o) { got.push_back(describe(o)); });
  }
  {
    ReplyOnce first([&](Outcome o) { got.push_back(describe(o)); });
    ReplyOnce moved(std::move(first));
    moved(ShellError{"x"});
  }
  EXPECT_EQ(got, (std::vector<std::string>{"value 1", R"(error {"code":"other","message":"command ended without an answer"})",
                                           "shell x"}));
}

}  // namespace
}  // namespace lvkw_app
