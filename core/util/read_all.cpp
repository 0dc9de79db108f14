#include "core/util/read_all.hpp"

#include <cerrno>
#include <new>

#include <unistd.h>

namespace lvkw_core::util {

Result<std::string> read_all(int fd, const std::filesystem::path& path, std::size_t size_hint) {
  try {
    std::string bytes;
    bytes.reserve(size_hint);
    char buf[65536];
    for (;;) {
      const ssize_t got = ::read(fd, buf, sizeof buf);
      if (got < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(Error::io_errno(path, errno));
      }
      if (got == 0) return bytes;
      bytes.append(buf, static_cast<std::size_t>(got));
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(Error::io_errno(path, ENOMEM));
  }
}

}  // namespace lvkw_core::util
