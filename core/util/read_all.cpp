#include "core/util/read_all.hpp"

#include <cerrno>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/util/unique_fd.hpp"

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

Result<std::string> read(const std::filesystem::path& path) {
  auto content = read_with_mode(path);
  if (!content) return std::unexpected(std::move(content.error()));
  return std::move(content->bytes);
}

Result<FileContent> read_with_mode(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::unexpected(Error::io_errno(path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(Error::io_errno(path, errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(Error::io_errno(path, EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(Error::io_errno(path, EINVAL));
  auto bytes = read_all(fd.get(), path, static_cast<std::size_t>(st.st_size));
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return FileContent{.bytes = std::move(*bytes), .mode = static_cast<mode_t>(st.st_mode & 07777)};
}

Result<FileFound> read_checked(const std::filesystem::path& file) {
  // Nothing there, also when a folder on the way is missing.
  auto nothing = [](int err) { return err == ENOENT || err == ENOTDIR; };
  FileFound out;
  struct stat lst {};
  if (::lstat(file.c_str(), &lst) != 0) {
    if (nothing(errno)) return out;
    return std::unexpected(Error::io_errno(file, errno));
  }
  out.regular = S_ISREG(lst.st_mode);
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    if (nothing(errno)) return out;  // a dangling link
    return std::unexpected(Error::io_errno(file, errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(Error::io_errno(file, errno));
  if (!S_ISREG(st.st_mode)) return out;
  auto bytes = read_all(fd.get(), file, static_cast<std::size_t>(st.st_size));
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  out.bytes = std::move(*bytes);
  return out;
}

}  // namespace lvkw_core::util
