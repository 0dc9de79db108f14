/*
 * Lists and deletes folder trees through open descriptors. remove_tree_at looks at an entry,
 * unlinks it if it is not a folder, and otherwise opens it, gets its names from names_at and calls
 * itself for each before removing the emptied folder. Each level of nesting keeps one descriptor
 * open while its entries are removed.
 */
#include "core/util/dir_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>

#include "core/util/unique_fd.hpp"

namespace lvkw_core::util {
namespace fs = std::filesystem;

std::expected<std::vector<std::string>, int> names_at(int dir_fd) {
  UniqueFd own(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
  if (!own) return std::unexpected(errno);
  // A duplicate shares the reading position: start from the beginning.
  if (::lseek(own.get(), 0, SEEK_SET) != 0) return std::unexpected(errno);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(own.get()), &::closedir);
  if (!dir) return std::unexpected(errno);
  // The DIR now owns the descriptor and closedir will close it; without the release it would be
  // closed twice.
  own.release();
  std::vector<std::string> names;
  try {
    for (;;) {
      // readdir returns null both at the end and on an error, and only errno tells them apart, so
      // it is cleared before each call.
      errno = 0;
      const dirent* e = ::readdir(dir.get());
      if (!e) break;
      const std::string_view n = e->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(ENOMEM);
  }
  if (errno != 0) return std::unexpected(errno);
  return names;
}

Result<void> remove_tree_at(int dir_fd, const std::string& name, const fs::path& shown) {
  const fs::path path = shown / name;
  struct stat st {};
  // A link to a folder is reported as a link here, so it takes the unlink branch below.
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(Error::io_errno(path, errno));
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) {
      return std::unexpected(Error::io_errno(path, errno));
    }
    return {};
  }
  {
    UniqueFd folder(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) return std::unexpected(Error::io_errno(path, errno));
    // Listed whole before anything goes: removing entries while reading the
    // folder may skip some.
    auto names = names_at(folder.get());
    if (!names) return std::unexpected(Error::io_errno(path, names.error()));
    for (const std::string& entry : *names) {
      if (auto removed = remove_tree_at(folder.get(), entry, path); !removed) return removed;
    }
  }
  // Fails with ENOTEMPTY if something was added after the names were listed.
  if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    return std::unexpected(Error::io_errno(path, errno));
  }
  return {};
}

}  // namespace lvkw_core::util
