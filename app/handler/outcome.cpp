/*
 * Builds the shell's plain texts for invocations that no handler saw.
 */
#include "app/handler/outcome.hpp"

#include <fmt/format.h>

namespace lvkw_app {

std::string unknown_command_text(std::string_view name) { return fmt::format("unknown command: {}", name); }

// The text puts the key before the command, the reverse of the parameters: both are string views,
// so a swapped call would still compile.
std::string invalid_argument_text(std::string_view name, std::string_view key, std::string_view reason) {
  return fmt::format("invalid argument `{}` of command {}: {}", key, name, reason);
}

std::string invalid_arguments_text(std::string_view name, std::string_view reason) {
  return fmt::format("invalid arguments of command {}: {}", name, reason);
}

}  // namespace lvkw_app
