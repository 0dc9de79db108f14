/*
 * Fills a sibling temporary file and renames it over the target, so readers of the target see the
 * old content or the new, not a mix. write_atomic runs write_temp and then commit_temp; the two
 * share no state except the AtomicWrite, whose temp path must be the same for both. writer_temp
 * builds names that remove_dead_temps later takes apart again, so a change to the name format has
 * to be made in both.
 */
#include "core/util/atomic_file.hpp"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/util/child.hpp"
#include "core/util/unique_fd.hpp"

namespace lvkw_core::util {
namespace {

Result<void> fill_temp(const std::filesystem::path& target, std::string_view content, const AtomicWrite& how) {
  // O_EXCL below refuses an existing name, even a dangling link, so a leftover has to go first.
  // ENOENT is the usual case.
  if (::unlink(how.temp.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(Error::io_errno(how.temp, errno));
  }
  UniqueFd fd(::open(how.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, how.mode));
  if (!fd) return std::unexpected(Error::io_errno(how.temp, errno));
  if (auto r = write_all(fd.get(), content, how.temp); !r) return r;
  if (how.exact_mode) {
    if (::fchmod(fd.get(), *how.exact_mode & 07777) != 0) return std::unexpected(Error::io_errno(how.temp, errno));
  } else if (how.keep_mode) {
    struct stat st {};
    // The mask drops the file type bits that st_mode also holds. When the target is missing, stat
    // fails and the mode given to open stands.
    if (::stat(target.c_str(), &st) == 0 && ::fchmod(fd.get(), st.st_mode & 07777) != 0) {
      return std::unexpected(Error::io_errno(how.temp, errno));
    }
  }
  // The data must reach the disk before the rename does, or a crash could leave the new name on an
  // empty file.
  if (how.sync && ::fsync(fd.get()) != 0) return std::unexpected(Error::io_errno(how.temp, errno));
  // Closed by hand because some file systems report a write error only at close, and a destructor
  // could not return it.
  if (::close(fd.release()) != 0) return std::unexpected(Error::io_errno(how.temp, errno));
  return {};
}

}  // namespace

std::filesystem::path writer_temp(const std::filesystem::path& base) { return writer_temp(base, TEMP_SEQ.fetch_add(1)); }

std::filesystem::path writer_temp(const std::filesystem::path& base, std::uint64_t n) {
  std::filesystem::path temp = base;
  temp += fmt::format("-{}-{}", ::getpid(), n);
  return temp;
}

void remove_dead_temps(const std::filesystem::path& base) {
  const std::string prefix = base.filename().string() + "-";
  child::remove_left_by_gone(base.parent_path(), [&](std::string_view name) -> std::string_view {
    if (!name.starts_with(prefix)) return {};
    name.remove_prefix(prefix.size());  // "<pid>-<n>"
    // With base "x", the name "x-123-7" gives "123"; process_gone turns down whatever is not a
    // number.
    return name.substr(0, name.find('-'));
  });
}

Result<void> write_all(int fd, std::string_view content, const std::filesystem::path& path) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::io_errno(path, errno));
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> write_temp(const std::filesystem::path& target, std::string_view content, const AtomicWrite& how) {
  auto written = fill_temp(target, content, how);
  if (!written) ::unlink(how.temp.c_str());
  return written;
}

Result<void> commit_temp(const std::filesystem::path& target, const AtomicWrite& how) {
  if (::rename(how.temp.c_str(), target.c_str()) != 0) {
    // Saved first, because unlink may overwrite errno.
    const int err = errno;
    ::unlink(how.temp.c_str());
    return std::unexpected(Error::io_errno(target, err));
  }
  // A bare "a.txt" has an empty parent path, which open would reject, so the current folder is
  // flushed instead.
  if (how.sync) sync_dir(target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path());
  return {};
}

Result<void> write_atomic(const std::filesystem::path& target, std::string_view content, const AtomicWrite& how) {
  if (auto written = write_temp(target, content, how); !written) return written;
  return commit_temp(target, how);
}

void sync_dir(const std::filesystem::path& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

}  // namespace lvkw_core::util
