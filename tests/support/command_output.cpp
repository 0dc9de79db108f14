#include "tests/support/command_output.hpp"

#include <sys/wait.h>

#include <cstdio>

namespace lvkw_test {

CommandOutput command_output(const std::string& command_line) {
  CommandOutput result;
  FILE* pipe = ::popen((command_line + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) result.out.append(buf, n);
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string shell_quote(const std::filesystem::path& p) {
  std::string out = "'";
  for (char c : p.native()) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace lvkw_test
