#include "core/reaper_install/folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/model.hpp"
#include "core/paths.hpp"
#include "core/util/child.hpp"
#include "core/util/unique_fd.hpp"
#include "core/util/utf8.hpp"

namespace lvkw_core::reaper_install {
namespace fs = std::filesystem;
using model::path_text;

namespace {

constexpr std::array<std::string_view, 19> kSystemDirs = {
    "/",          "/usr",      "/bin",       "/lib",       "/etc",  "/var",  "/opt",
    "/tmp",       "/mnt",      "/srv",       "/sbin",      "/home", "/root", "/media",
    "/usr/bin",   "/usr/lib",  "/usr/local", "/usr/share", "/usr/local/bin"};
constexpr std::array<std::string_view, 12> kHomeDirs = {
    "bin",     "opt",      "Music",     "Downloads", ".local",     "Videos",
    ".config", "Desktop",  "Pictures",  "Documents", ".local/bin", ".local/share"};

constexpr std::string_view kWorkPrefix = "extract-";

std::string normalized(const fs::path& p) {
  std::string text = util::utf8::lossy(p.native());
  std::replace(text.begin(), text.end(), '\\', '/');
  while (!text.empty() && text.back() == '/') text.pop_back();
  if (text.empty()) text.push_back('/');
  return text;
}

using Stack = std::vector<std::pair<dev_t, ino_t>>;

// Copies one file. `flags` adds O_TRUNC (overwrite) or O_EXCL|O_NOFOLLOW (new).
Result<void> copy_file(const fs::path& src, const fs::path& dst, int flags) {
  util::UniqueFd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return std::unexpected(Error::io_errno(dst, errno));
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return std::unexpected(Error::io_errno(dst, errno));
  util::UniqueFd out(::open(dst.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0600));
  if (!out) return std::unexpected(Error::io_errno(dst, errno));
  bool plain_copy = false;
  for (;;) {
    ssize_t n;
    if (!plain_copy) {
      n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, 1 << 30, 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        plain_copy = true;
        continue;
      }
    } else {
      char buf[64 * 1024];
      n = ::read(in.get(), buf, sizeof buf);
      for (ssize_t done = 0; n > 0 && done < n;) {
        const ssize_t w = ::write(out.get(), buf + done, static_cast<std::size_t>(n - done));
        if (w < 0 && errno != EINTR) return std::unexpected(Error::io_errno(dst, errno));
        if (w > 0) done += w;
      }
    }
    if (n == 0) break;
    if (n < 0 && errno != EINTR) return std::unexpected(Error::io_errno(dst, errno));
  }
  if (::fchmod(out.get(), st.st_mode & 07777) != 0) return std::unexpected(Error::io_errno(dst, errno));
  if (::close(out.release()) != 0) return std::unexpected(Error::io_errno(dst, errno));
  return {};
}

Result<void> copy_tree(const fs::path& src, const fs::path& dst, Stack& stack, const CopiedFn& copied) {
  std::error_code ec;
  fs::create_directories(dst, ec);
  if (ec) return std::unexpected(Error::io(dst, ec));
  struct stat self {};
  if (::stat(src.c_str(), &self) != 0) return std::unexpected(Error::io_errno(src, errno));
  stack.emplace_back(self.st_dev, self.st_ino);

  fs::directory_iterator it(src, ec);
  if (ec) return std::unexpected(Error::io(src, ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path entry = it->path();
    const fs::path target = dst / entry.filename();
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0) return std::unexpected(Error::io_errno(entry, errno));
    if (S_ISLNK(st.st_mode) && ::stat(entry.c_str(), &st) != 0) {
      // A link that leads nowhere is copied as the file it leads to: it fails.
      return std::unexpected(Error::io_errno(target, errno));
    }
    if (S_ISDIR(st.st_mode)) {
      const bool on_path = std::find(stack.begin(), stack.end(), std::pair(st.st_dev, st.st_ino)) != stack.end();
      if (on_path) continue;
      if (auto r = copy_tree(entry, target, stack, copied); !r) return r;
    } else if (S_ISREG(st.st_mode)) {
      if (auto r = copy_file(entry, target, O_TRUNC | O_NOFOLLOW); !r) return r;
      if (copied) copied(target);
    }
  }
  if (ec) return std::unexpected(Error::io(src, ec));
  stack.pop_back();
  return {};
}

}  // namespace

Result<fs::path> usable_target(const fs::path& target) {
  const auto refuse = [&] {
    return std::unexpected(Error::unsupported(path_text(target) + " is not a usable REAPER program folder"));
  };
  if (!target.is_absolute() || paths::has_control_char(target.native())) return refuse();
  fs::path out;
  for (const fs::path& c : paths::plain_components(target)) {
    if (c == "..") return refuse();
    out /= c;
  }
  return out;
}

bool is_protected_dir(const fs::path& path, const std::optional<fs::path>& home) {
  const std::string text = normalized(path);
  if (std::find(kSystemDirs.begin(), kSystemDirs.end(), text) != kSystemDirs.end()) return true;
  if (!home) return false;
  const std::string h = normalized(*home);
  if (text == h) return true;
  return std::any_of(kHomeDirs.begin(), kHomeDirs.end(), [&](std::string_view sub) {
    return text.size() == h.size() + 1 + sub.size() && text.starts_with(h) && text[h.size()] == '/' &&
           text.ends_with(sub);
  });
}

bool is_protected_dir(const fs::path& path) { return is_protected_dir(path, paths::home_dir()); }

bool dir_unwritable(const fs::path& path) {
  fs::path dir = path;
  struct stat st {};
  while (::stat(dir.c_str(), &st) != 0) {
    const fs::path parent = dir.parent_path();
    if (parent.empty() || parent == dir) return false;
    dir = parent;
  }
  // An unnamed file first: nothing is left behind if we are killed here.
  util::UniqueFd unnamed(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (unnamed) return false;
  if (errno == EACCES) return true;
  if (errno != EOPNOTSUPP && errno != EISDIR) return false;
  const fs::path probe = dir / fmt::format(".lvkw-write-probe-{}", ::getpid());
  util::UniqueFd fd(::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return errno == EACCES;
  fd.reset();
  ::unlink(probe.c_str());
  return false;
}

Result<fs::path> private_work_dir() {
  auto cache_dir = paths::manager_cache_dir();
  if (!cache_dir) return std::unexpected(cache_dir.error());
  const fs::path cache = *cache_dir;
  std::error_code ec;
  fs::create_directories(cache, ec);
  if (ec) return std::unexpected(Error::io(cache, ec));
  // Work folders of installs that were killed are never removed otherwise.
  util::child::remove_left_by_gone(
      cache,
      [](std::string_view name) -> std::string_view {
        if (!name.starts_with(kWorkPrefix)) return {};
        name.remove_prefix(kWorkPrefix.size());
        return name.substr(0, name.find('-'));
      },
      true);
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
  const fs::path work = cache / fmt::format("{}{}-{:x}", kWorkPrefix, ::getpid(), ns);
  // Made 0700 at once: never a moment when others could enter it.
  if (::mkdir(work.c_str(), 0700) != 0) return std::unexpected(Error::io_errno(work, errno));
  if (::chmod(work.c_str(), 0700) != 0) return std::unexpected(Error::io_errno(work, errno));
  struct stat work_st {}, cache_st {};
  if (::stat(work.c_str(), &work_st) == 0 && ::stat(cache.c_str(), &cache_st) == 0 &&
      work_st.st_uid == cache_st.st_uid) {
    return work;
  }
  fs::remove_all(work, ec);
  return std::unexpected(
      Error::other(path_text(cache) + " does not belong to your account; refusing to unpack REAPER there"));
}

fs::path sibling_suffixed(const fs::path& path) { return fs::path(path.native() + ".lvkw-old"); }

Result<void> copy_dir_contents(const fs::path& src, const fs::path& dst, const CopiedFn& copied) {
  Stack stack;
  return copy_tree(src, dst, stack, copied);
}

Result<void> copy_new_file(const fs::path& src, const fs::path& dst) {
  return copy_file(src, dst, O_EXCL | O_NOFOLLOW);
}

bool regular_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace lvkw_core::reaper_install
