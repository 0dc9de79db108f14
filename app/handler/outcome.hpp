// What one command invocation answers: the handler's value, its ApiError, or
// the window shell's own plain text for an invocation that never reached a
// handler (an unknown name, arguments that cannot be read).
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "app/api_error.hpp"
#include "core/util/json.hpp"

namespace lvkw_app {

struct ShellError {
  std::string text;
  friend bool operator==(const ShellError&, const ShellError&) = default;
};

using Outcome = std::variant<lvkw_core::util::json::Json, ApiError, ShellError>;

// "unknown command: {name}"
std::string unknown_command_text(std::string_view name);
// "invalid argument `{key}` of command {name}: {reason}"
std::string invalid_argument_text(std::string_view name, std::string_view key, std::string_view reason);
// "invalid arguments of command {name}: {reason}"; also the shell's text for
// arguments that are not JSON at all.
std::string invalid_arguments_text(std::string_view name, std::string_view reason);

}  // namespace lvkw_app
