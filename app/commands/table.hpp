// The command table: every command the page can call, in one fixed order,
// with how it runs, what arguments it reads, which of the program's own
// values it uses and the function that handles it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "app/handler/args.hpp"
#include "app/handler/context.hpp"

namespace lvkw_app {

enum class Mode : std::uint8_t {
  Sync,   // decoded, run and answered inside the dispatcher call
  Async,  // one task on the runtime; the dispatcher returns at once
};

// Values the page never sends, named by the table for each command.
enum Inject : std::uint8_t {
  kInjectNone = 0,
  kInjectState = 1,   // the shared application state
  kInjectHandle = 2,  // the application handle (the Host)
};

struct Command {
  std::string_view name;
  Mode mode = Mode::Sync;
  ArgList args;
  std::uint8_t inject = kInjectNone;
  HandlerFn handler = nullptr;
};

// The rows in their fixed order (the order the page and its tests know).
std::span<const Command> command_table();

// The row of exactly this name (byte for byte, case-sensitive), if any.
std::optional<std::size_t> find_command(std::string_view name);

}  // namespace lvkw_app
