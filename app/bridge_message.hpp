// From one bridge message to one envelope. The window and the test bench
// both call this on their interface thread.
//
// A message is the JSON text of a list of two: the command's name and its
// arguments, ["overview",{"installId":"x"}]. It is read whole: a name holding
// U+0000 or anything else after its last letter is a name of its own, not in
// the command table. `done` gets exactly one envelope:
//   {"ok":true,"value":...}
//   {"ok":false,"error":{"code":...,"message":...}}   an ApiError
//   {"ok":false,"text":"..."}                         the shell's own text
// It runs once, on whichever thread replies (asynchronous commands reply from
// a pool thread), so the caller moves it to its interface thread.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "core/util/json.hpp"

namespace lvkw_app {

class Commands;

using EnvelopeDone = std::function<void(std::string envelope)>;

struct BridgeCall {
  std::string name;
  lvkw_core::util::json::Json args;
};

// The call a message asks for, or the shell's text refusing a message that
// cannot be read: not JSON (ill-formed UTF-8 and lone surrogates included),
// or not a name text and one argument value.
std::expected<BridgeCall, std::string> read_bridge_message(std::string_view message);

// The message that asks for `name` with `args`, as the page's bridge sends it.
std::string bridge_message_text(std::string_view name, const lvkw_core::util::json::Json& args);

// "unreadable bridge message: {reason}"
std::string unreadable_message_text(std::string_view reason);

// The envelope that carries the shell's own text.
std::string shell_text_envelope(std::string text);

void run_bridge_message(Commands& commands, std::string_view message, EnvelopeDone done);

}  // namespace lvkw_app
