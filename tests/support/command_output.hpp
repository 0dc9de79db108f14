// Runs a shell command line for tests that check our files with outside
// tools (unzip, zipinfo); gives its standard output and exit status.
#pragma once

#include <filesystem>
#include <string>

namespace lvkw_test {

struct CommandOutput {
  std::string out;
  int status = -1;  // the exit status, -1 when it did not exit normally
};

CommandOutput command_output(const std::string& command_line);

// A path quoted for the shell.
std::string shell_quote(const std::filesystem::path& p);

}  // namespace lvkw_test
