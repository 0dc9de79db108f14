/*
 * Starts the window shell; debug builds also set console_to_stdout.
 */
#include "app/shell/shell.hpp"

int main() {
  lvkw_app::shell::Options options;
#ifndef NDEBUG
  options.console_to_stdout = true;
#endif
  lvkw_app::shell::run(std::move(options));
}
