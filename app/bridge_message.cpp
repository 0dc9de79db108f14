#include "app/bridge_message.hpp"

#include <utility>
#include <variant>

#include "app/commands.hpp"
#include "core/util/json.hpp"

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
  return failure_envelope("text", std::move(std::get<ShellError>(outcome).text));
}

void send_envelope(const EnvelopeDone& done, Outcome outcome) { done(json::compact(envelope_of(std::move(outcome)))); }

}  // namespace

void run_bridge_message(Commands& commands, std::string_view message, EnvelopeDone done) {
  const auto newline = message.find('\n');
  const std::string_view name = message.substr(0, newline);
  Json args = Json::object();
  if (newline != std::string_view::npos) {
    auto parsed = json::parse(message.substr(newline + 1));
    if (!parsed) {
      send_envelope(done, ShellError{invalid_arguments_text(name, parsed.error().message())});
      return;
    }
    args = std::move(*parsed);
  }
  // The reply may come from a pool thread after this returns, so it owns its
  // copy of `done`.
  const bool handled =
      commands.dispatch(name, std::move(args), [done](Outcome outcome) { send_envelope(done, std::move(outcome)); });
  if (!handled) send_envelope(done, ShellError{unknown_command_text(name)});
}

}  // namespace lvkw_app
