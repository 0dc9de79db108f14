#include "core/backup/part_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/backup/names.hpp"

namespace lvkw_core::backup {

Result<util::UniqueFd> create_part(const std::filesystem::path& path) {
  util::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(Error::io_errno(path, errno));
  // Blocking: a collector that took it for a moment (while it was empty) lets go at once.
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      const int err = errno;
      ::unlink(path.c_str());
      return std::unexpected(Error::io_errno(path, err));
    }
  }
  return fd;
}

void remove_dead_parts(const std::filesystem::path& root) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(root.c_str()), &::closedir);
  if (!dir) return;
  const int at = ::dirfd(dir.get());
  while (const dirent* e = ::readdir(dir.get())) {
    if (!part_name(e->d_name)) continue;
    util::UniqueFd fd(::openat(at, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) continue;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a create is writing it
    ::unlinkat(at, e->d_name, 0);
  }
}

}  // namespace lvkw_core::backup
