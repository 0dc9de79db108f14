/*
 * Runs a list of asynchronous steps in order: `advance` starts one and passes it a callback that
 * leads back to `advance`, until none is left and `finish` gets the combined verdict. Each step
 * must call its callback exactly once, and the StepRun has to stay in place meanwhile, as the
 * callbacks hold its address.
 */
#include "tests/shell/probe_steps.hpp"

#include <glib.h>

namespace lvkw_probe {

using lvkw_core::util::json::Json;

void StepRun::advance() {
  while (next < steps.size() && !only.empty() && !only.contains(steps[next].first)) ++next;
  if (next == steps.size()) return finish(all_ok);
  // `next` moves on before the step runs, since a step may call back at once.
  auto& step = steps[next++].second;
  step([this] { advance(); });
}

void StepRun::report(const std::string& name, bool ok, const Json& detail) {
  all_ok = all_ok && ok;
  print(Json{{"check", name}, {"ok", ok}, {"detail", detail}});
}

Step StepRun::script_check(std::string name, std::string body) {
  return [this, name, body](Next done) {
    page->run_script(body, [this, name, done](std::expected<std::string, std::string> result) {
      if (on_answer) on_answer(name);
      if (!result) {
        report(name, false, result.error());
      } else {
        auto parsed = lvkw_core::util::json::parse(*result);
        // An answer that is no JSON object fails, with its raw text as the detail.
        const bool ok = parsed && parsed->is_object() && parsed->value("ok", false) == true;
        report(name, ok, parsed && parsed->is_object() && parsed->contains("detail") ? (*parsed)["detail"] : Json(*result));
      }
      done();
    });
  };
}

void StepRun::action(const std::string& body, Next done) {
  page->run_script(body, [done](auto) { done(); });
}

void poll_until(std::function<bool()> ready, std::chrono::milliseconds limit, Next done) {
  struct Poll {
    std::function<bool()> ready;
    std::chrono::steady_clock::time_point deadline;
    Next done;
  };
  auto* poll = new Poll{std::move(ready), std::chrono::steady_clock::now() + limit, std::move(done)};
  g_timeout_add(10, [](gpointer data) -> gboolean {
    auto* p = static_cast<Poll*>(data);
    // `ready` is tested before the time, so it gets at least one try.
    if (!p->ready() && std::chrono::steady_clock::now() < p->deadline) return G_SOURCE_CONTINUE;
    // Moved out first, so that the poll is freed before `done` starts further work.
    Next done = std::move(p->done);
    delete p;
    done();
    return G_SOURCE_REMOVE;
  }, poll);
}

}  // namespace lvkw_probe
