#include "core/manager/store_file.hpp"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/util/atomic_file.hpp"
#include "core/util/read_all.hpp"
#include "core/util/unique_fd.hpp"

namespace lvkw_core::manager::store_file {
namespace fs = std::filesystem;

namespace {

// mkdir -p with 0700 for every folder it creates; existing folders keep
// their mode.
std::error_code make_folders(const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? std::error_code() : std::make_error_code(std::errc::not_a_directory);
  }
  if (errno != ENOENT) return {errno, std::generic_category()};
  const fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    if (auto ec = make_folders(parent)) return ec;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {errno, std::generic_category()};
  return {};
}

// The store's records are private: settings can hold proxy credentials.
util::AtomicWrite record_write(const fs::path& target) {
  return {.temp = util::writer_temp(temp_path(target)), .mode = 0600};
}

std::string utc_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm {};
  ::gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

}  // namespace

int rename_noreplace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without RENAME_NOREPLACE: a hard link fails on an existing
  // name just the same.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

Result<fs::path> set_aside(const fs::path& target, std::string_view suffix) {
  const std::string base = target.native() + std::string(suffix);
  for (int n = 0; n < 10000; ++n) {
    const fs::path aside = n == 0 ? fs::path(base) : fs::path(fmt::format("{}-{}", base, n));
    const int err = rename_noreplace(target, aside);
    if (err == 0) return aside;
    if (err != EEXIST) return std::unexpected(Error::io_errno(target, err));
  }
  return std::unexpected(Error::io_errno(target, EEXIST));
}

Result<std::string> encode(const Json& value) {
  try {
    return value.dump(2, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::type_error&) {
    return std::unexpected(Error::other("text contains invalid UTF-8 characters"));
  } catch (const std::exception& ex) {
    return std::unexpected(Error::other(ex.what()));
  }
}

fs::path temp_path(const fs::path& target) {
  fs::path temp = target;
  temp.replace_extension("lvkw-tmp");
  return temp;
}

Result<void> write_atomic(const fs::path& target, std::string_view bytes) {
  const fs::path parent = target.parent_path();
  if (!parent.empty()) {
    if (auto ec = make_folders(parent)) return std::unexpected(Error::io(parent, ec));
  }
  // What writers of the file that were killed part-way left.
  util::remove_dead_temps(temp_path(target));
  return util::write_atomic(target, bytes, record_write(target));
}

Result<void> write_record(const fs::path& target, std::string_view bytes, bool set_aside_first) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) return write_atomic(target, bytes);
  // A folder in the way fails at the rename; anything else that is not a
  // regular file is left alone rather than replaced.
  if (S_ISLNK(st.st_mode)) return std::unexpected(Error::io_errno(target, ELOOP));
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return std::unexpected(Error::io_errno(target, EEXIST));
  if (!set_aside_first || !S_ISREG(st.st_mode)) return write_atomic(target, bytes);
  // The old file moves only once its replacement is safely on disk: a failed
  // write leaves it where it was.
  util::remove_dead_temps(temp_path(target));
  const util::AtomicWrite how = record_write(target);
  if (auto r = util::write_temp(target, bytes, how); !r) return r;
  auto aside = set_aside(target, ".unreadable-" + utc_stamp());
  if (!aside) {
    ::unlink(how.temp.c_str());
    return std::unexpected(std::move(aside.error()));
  }
  std::fprintf(stderr, "lvkw: %s could not be read; kept it as %s\n", target.c_str(), aside->c_str());
  return util::commit_temp(target, how);
}

Result<FileLock> lock(const fs::path& file) {
  static std::mutex registry_mutex;
  // One mutex per file for the life of the process; a store has six files.
  static std::map<std::string, std::unique_ptr<std::mutex>> registry;
  std::error_code ec;
  fs::path key = fs::absolute(file, ec);
  if (ec) key = file;
  std::mutex* m = nullptr;
  {
    std::lock_guard guard(registry_mutex);
    auto& slot = registry[key.native()];
    if (!slot) slot = std::make_unique<std::mutex>();
    m = slot.get();
  }
  std::unique_lock in_process(*m);

  const fs::path parent = file.parent_path();
  if (!parent.empty()) {
    if (auto made = make_folders(parent)) return std::unexpected(Error::io(parent, made));
  }
  // Read-write: a shared home on NFS grants an exclusive lock only so.
  const fs::path lock_path(file.native() + ".lock");
  util::UniqueFd held(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!held) return std::unexpected(Error::io_errno(file, errno));
  while (::flock(held.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(Error::io_errno(file, errno));
  }
  return FileLock(std::move(in_process), std::move(held));
}

}  // namespace lvkw_core::manager::store_file
