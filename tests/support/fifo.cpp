/*
 * Makes a named pipe and drains it into one string; the blocking open and the end of file do the
 * waiting.
 */
#include "tests/support/fifo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "core/util/unique_fd.hpp"

namespace lvkw_test {

std::filesystem::path make_fifo(const std::filesystem::path& path) {
  if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("cannot make the pipe " + path.string());
  return path;
}

std::string read_fifo(const std::filesystem::path& fifo) {
  lvkw_core::util::UniqueFd fd(::open(fifo.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return "<cannot open " + fifo.string() + ">";
  std::string out;
  char buf[512];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      // Zero means the last writer has closed. A read interrupted by a signal is tried again;
      // another error ends the loop and keeps what was read so far.
      break;
    }
  }
  return out;
}

}  // namespace lvkw_test
