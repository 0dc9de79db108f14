/*
 * Resolves a command name to its row in command_table() and uses that one index both for the
 * declaration and for the handler. dispatch() picks where the work happens, and run() then
 * decodes, calls and replies in the same way for synchronous and asynchronous rows. invoke() only
 * wraps dispatch() with a promise.
 */
#include "app/dispatcher.hpp"

#include <fmt/format.h>

#include <exception>
#include <memory>
#include <utility>

namespace lvkw_app {

using lvkw_core::util::json::Json;

Commands::Commands(Shared& shared, Host& host, Services services)
    : shared_(shared), host_(host), services_(std::move(services)) {
  handlers_.reserve(command_table().size());
  // Filled in table order, so handlers_[row] and command_table()[row] belong to the same command.
  for (const Command& c : command_table()) handlers_.emplace_back(c.handler);
}

bool Commands::dispatch(std::string_view name, Json args, Reply reply) {
  const auto row = find_command(name);
  if (!row) return false;
  // Made only once the name is known: a guard destroyed earlier would answer an unknown name
  // itself.
  ReplyOnce once(std::move(reply));
  if (command_table()[*row].mode == Mode::Sync) {
    run(*row, args, once);
    return true;
  }
  // A task the runtime drops (it is shutting down) destroys the guard unsent,
  // which answers "command ended without an answer".
  runtime_.spawn([this, r = *row, args = std::move(args), once = std::move(once)]() mutable { run(r, args, once); });
  return true;
}

std::future<Outcome> Commands::invoke(std::string_view name, Json args) {
  std::promise<Outcome> promise;
  std::future<Outcome> answer = promise.get_future();
  // Checked before dispatch(), which drops the reply of an unknown name: the promise would be
  // destroyed with it and the future would throw instead of giving a text.
  if (!find_command(name)) {
    promise.set_value(ShellError{unknown_command_text(name)});
    return answer;
  }
  dispatch(name, std::move(args), [p = std::move(promise)](Outcome o) mutable { p.set_value(std::move(o)); });
  return answer;
}

bool Commands::replace_handler(std::string_view name, Handler handler) {
  const auto row = find_command(name);
  if (!row) return false;
  handlers_[*row] = std::move(handler);
  return true;
}

void Commands::run(std::size_t row, const Json& args, ReplyOnce& reply) {
  const Command& command = command_table()[row];
  // Exceptions end here: the page gets an answer, and locks the handler held
  // were released on the way out.
  try {
    auto decoded = decode_args(command.name, command.args, args);
    if (!decoded) {
      reply(std::move(decoded.error()));
      return;
    }
    Context ctx{command.name, shared_, host_, services_, runtime_, app_};
    // Called through handlers_ and not command.handler, so that a replaced handler takes effect.
    auto result = handlers_[row](ctx, *decoded);
    if (result) {
      reply(std::move(*result));
    } else {
      reply(std::move(result.error()));
    }
  } catch (const std::exception& e) {
    reply(api_err(fmt::format("command failed: {}", e.what())));
  } catch (...) {
    reply(api_err("command failed: unknown exception"));
  }
}

}  // namespace lvkw_app
