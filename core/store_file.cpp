#include "core/store_file.hpp"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/util/atomic_file.hpp"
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

Raw read(const fs::path& file) {
  Raw out;
  struct stat lst {};
  out.regular = ::lstat(file.c_str(), &lst) == 0 && S_ISREG(lst.st_mode);
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  util::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return out;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return out;
  std::string bytes;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return out;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  out.bytes = std::move(bytes);
  return out;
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
  return util::write_atomic(target, bytes, {.temp = temp_path(target), .mode = 0600});
}

Result<void> write_record(const fs::path& target, std::string_view bytes, bool set_aside_first) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) {
    // A folder in the way fails at the rename; anything else that is not a
    // regular file is left alone rather than replaced.
    if (S_ISLNK(st.st_mode)) return std::unexpected(Error::io_errno(target, ELOOP));
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return std::unexpected(Error::io_errno(target, EEXIST));
    if (set_aside_first && S_ISREG(st.st_mode)) {
      auto aside = set_aside(target, ".unreadable-" + utc_stamp());
      if (!aside) return std::unexpected(std::move(aside.error()));
      std::fprintf(stderr, "lvkw: %s could not be read; kept it as %s\n", target.c_str(), aside->c_str());
    }
  }
  return write_atomic(target, bytes);
}

std::unique_lock<std::mutex> lock(const fs::path& file) {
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
  return std::unique_lock(*m);
}

}  // namespace lvkw_core::manager::store_file
