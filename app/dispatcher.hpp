// The dispatcher: the one entry through which the window shell runs a
// command. It finds the command's row by name, decodes the arguments the row
// declares, runs the handler at once (synchronous rows) or as one task on its
// runtime (asynchronous rows) and answers every handled invocation exactly
// once: the handler's value, its ApiError, the shell's text for arguments
// that cannot be read, `other` "command failed: {what}" for a handler that
// threw, or `other` "command ended without an answer" for a task the runtime
// dropped.
//
// Thread safety: dispatch and invoke may be called from any thread, also
// while tasks run. replace_handler is for tests, before any invocation of
// that command. The destructor stops the runtime and joins its threads: it
// waits for running handlers, never for idle threads to time out; it must not
// run on one of the runtime's threads.
#pragma once

#include <future>
#include <optional>
#include <string_view>
#include <vector>

#include "app/commands/table.hpp"
#include "app/handler/context.hpp"
#include "app/handler/outcome.hpp"
#include "app/handler/reply_once.hpp"

namespace lvkw_app {

class Commands {
 public:
  // `shared` and `host` must outlive this value.
  Commands(Shared& shared, Host& host, Services services);
  ~Commands() = default;
  Commands(const Commands&) = delete;
  Commands& operator=(const Commands&) = delete;

  // False for an unknown name, without calling `reply` (the caller answers
  // unknown_command_text). Otherwise true, and `reply` gets one Outcome:
  // before dispatch returns for a synchronous row, from a task afterwards
  // for an asynchronous one.
  bool dispatch(std::string_view name, lvkw_core::util::json::Json args, Reply reply);

  // dispatch with the answer as a future; an unknown name answers the
  // shell's text for it.
  std::future<Outcome> invoke(std::string_view name, lvkw_core::util::json::Json args);

  // The application handle's cell of this dispatcher (boot progress).
  AppCell& app() { return app_; }
  Runtime& runtime() { return runtime_; }

  // Tests: runs `handler` for the command instead of its table entry. False
  // for an unknown name.
  bool replace_handler(std::string_view name, Handler handler);

 private:
  void run(std::size_t row, const lvkw_core::util::json::Json& args, ReplyOnce& reply);

  Shared& shared_;
  Host& host_;
  const Services services_;
  AppCell app_;
  std::vector<Handler> handlers_;  // by row
  // Last: destroyed first, so that no task outlives what it uses.
  Runtime runtime_;
};

}  // namespace lvkw_app
