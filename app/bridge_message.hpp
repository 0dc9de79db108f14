// From one bridge message to one envelope. The window and the test bench
// both call this on their interface thread.
//
// A message is "{command}\n{arguments as JSON}" (no "\n": the whole text is
// the name and the arguments are {}). `done` gets exactly one envelope:
//   {"ok":true,"value":...}
//   {"ok":false,"error":{"code":...,"message":...}}   an ApiError
//   {"ok":false,"text":"..."}                         the shell's own text
// It runs once, on whichever thread replies (asynchronous commands reply from
// a pool thread), so the caller moves it to its interface thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace lvkw_app {

class Commands;

using EnvelopeDone = std::function<void(std::string envelope)>;

void run_bridge_message(Commands& commands, std::string_view message, EnvelopeDone done);

}  // namespace lvkw_app
