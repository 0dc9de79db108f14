/*
 * Carries one page message through to its JSON reply. run_bridge_message parses the text into a
 * name and arguments, hands them to the command table, and wraps the outcome in an envelope for
 * the callback. Text that cannot be read and names the table does not handle are answered at once
 * on the calling thread, in the same failure shape.
 */
#include "app/bridge_message.hpp"

#include <utility>
#include <variant>

#include <fmt/format.h>

#include "app/dispatcher.hpp"

namespace lvkw_app {
namespace {

namespace json = lvkw_core::util::json;
using json::Json;

Json failure_envelope(const char* key, Json detail) {
  Json out = Json::object();
  out["ok"] = false;
  out[key] = std::move(detail);
  return out;
}

// The page's bridge reads exactly these three shapes.
Json envelope_of(Outcome outcome) {
  if (auto* value = std::get_if<Json>(&outcome)) {
    Json out = Json::object();
    out["ok"] = true;
    out["value"] = std::move(*value);
    return out;
  }
  if (const auto* error = std::get_if<ApiError>(&outcome)) return failure_envelope("error", to_json(*error));
  // std::get throws on any other alternative, so a type added to Outcome needs its own branch
  // above.
  return failure_envelope("text", std::move(std::get<ShellError>(outcome).text));
}

void send_envelope(const EnvelopeDone& done, Outcome outcome) { done(json::compact(envelope_of(std::move(outcome)))); }

}  // namespace

std::string unreadable_message_text(std::string_view reason) {
  return fmt::format("unreadable bridge message: {}", reason);
}

std::string shell_text_envelope(std::string text) {
  return json::compact(failure_envelope("text", Json(std::move(text))));
}

std::expected<BridgeCall, std::string> read_bridge_message(std::string_view message) {
  auto parsed = json::parse(message);
  if (!parsed) return std::unexpected(unreadable_message_text(parsed.error().message()));
  // Evaluated left to right, so element 0 is read only from an array of two. ["overview"] and
  // [1,{}] are refused; the second element may be any JSON value, since its type is not checked
  // here.
  if (!parsed->is_array() || parsed->size() != 2 || !(*parsed)[0].is_string()) {
    return std::unexpected(unreadable_message_text("expected [command name, arguments]"));
  }
  // get_ref relies on the string check above; both parts are moved out of the parsed array, which
  // is discarded afterwards.
  return BridgeCall{std::move((*parsed)[0].get_ref<std::string&>()), std::move((*parsed)[1])};
}

std::string bridge_message_text(std::string_view name, const Json& args) {
  return json::compact(Json::array({Json(std::string(name)), args}));
}

void run_bridge_message(Commands& commands, std::string_view message, EnvelopeDone done) {
  auto call = read_bridge_message(message);
  if (!call) {
    send_envelope(done, ShellError{std::move(call.error())});
    return;
  }
  // The reply may come from a pool thread after this returns, so it owns its
  // copy of `done`.
  const bool handled = commands.dispatch(call->name, std::move(call->args),
                                         [done](Outcome outcome) { send_envelope(done, std::move(outcome)); });
  // Only args was moved into the dispatch, so the name is still available for the refusal text.
  if (!handled) send_envelope(done, ShellError{unknown_command_text(call->name)});
}

}  // namespace lvkw_app
