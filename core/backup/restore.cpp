#include "core/backup/restore.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/backup/create.hpp"
#include "core/backup/manifest.hpp"
#include "core/backup/names.hpp"
#include "core/backup/register.hpp"
#include "core/backup/restore_entries.hpp"
#include "core/detect.hpp"
#include "core/util/hash.hpp"
#include "core/util/text_case.hpp"
#include "core/util/atomic_file.hpp"
#include "core/util/unique_fd.hpp"
#include "core/util/zip_read.hpp"

namespace lvkw_core::backup {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCopyBuffer = 1024 * 1024;
constexpr std::string_view kCopyPrefix = "restore-";
constexpr std::string_view kCopySuffix = ".zip";

using util::UniqueFd;

// A file removed, any failure ignored, when the value is dropped.
class TempFile {
 public:
  explicit TempFile(fs::path path) : path_(std::move(path)) {}
  ~TempFile() { ::unlink(path_.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct Copied {
  std::uint64_t size = 0;
  std::string sha256;
};

// The process id of a private copy's name "restore-<n>.zip"; none for any
// other name and for numbers that are no process id.
std::optional<pid_t> copy_pid(std::string_view name) {
  if (!name.starts_with(kCopyPrefix) || !name.ends_with(kCopySuffix)) return std::nullopt;
  name.remove_prefix(kCopyPrefix.size());
  name.remove_suffix(kCopySuffix.size());
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
  if (ec != std::errc() || end != name.data() + name.size() || name.empty() || !util::text_case::is_ascii_digit(name[0])) {
    return std::nullopt;
  }
  // 0 and numbers past INT_MAX would make kill() address process groups.
  if (n == 0 || n > static_cast<std::uint32_t>(INT_MAX)) return std::nullopt;
  return static_cast<pid_t>(n);
}

// Copies left behind by restores whose process is gone (killed mid-way) are
// removed; the link itself when one stands there, never its target.
void remove_dead_copies(const fs::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (const dirent* e = ::readdir(d)) {
    const auto pid = copy_pid(e->d_name);
    if (pid && ::kill(*pid, 0) != 0 && errno == ESRCH) ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

// Copies the archive into the private copy, hashing and counting on the
// way. The copy is never flushed: it is deleted again.
Result<Copied> copy_and_hash(int in, const fs::path& archive, int out, const fs::path& copy) {
  std::vector<char> buf(kCopyBuffer);
  util::hash::Sha256 sha;
  Copied c;
  for (;;) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::io_errno(archive, errno));
    }
    if (n == 0) break;
    const std::string_view piece(buf.data(), static_cast<std::size_t>(n));
    sha.update(piece);
    if (auto w = util::write_all(out, piece, copy); !w) return std::unexpected(std::move(w.error()));
    c.size += piece.size();
  }
  c.sha256 = sha.finish_hex();
  return c;
}

// Opens the archive for the copy, never waiting on something that is no
// regular file.
Result<UniqueFd> open_archive(const fs::path& archive, std::string_view name) {
  UniqueFd in(::open(archive.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!in) return std::unexpected(Error::io_errno(archive, errno));
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return std::unexpected(Error::io_errno(archive, errno));
  // Swapped for something else since it was checked: still no backup file.
  if (!S_ISREG(st.st_mode)) return std::unexpected(Error::not_found(fmt::format("backup {}", name)));
  return in;
}

// Step 6: the register vouches for the archive, or the user does.
Result<void> check_trust(const fs::path& register_path, const fs::path& archive, const Copied& copied,
                         bool trust_unverified) {
  const Register reg = reg_load(register_path);
  const auto known = reg.find(reg_key(archive));
  if (known != reg.end()) {
    if (known->second.size != copied.size || !util::text_case::iequals_ascii(known->second.sha256, copied.sha256)) {
      return std::unexpected(Error::unsupported(
          "this backup file was changed after the manager made it (checksum mismatch); it is not restored"));
    }
    return {};
  }
  if (!trust_unverified) {
    return std::unexpected(Error::unsupported(
        "this archive was not made by this manager on this computer; confirm that you trust it to restore it"));
  }
  return {};
}

}  // namespace

fs::path restore_tmp_dir(const fs::path& register_path) {
  const fs::path parent = register_path.parent_path();
  return (parent.empty() ? fs::path(".") : parent) / "restore-tmp";
}

Result<RestoreReport> restore(const model::Install& install, const fs::path& root, const fs::path& register_path,
                              std::string_view name, bool trust_unverified, const ProgressFn& progress) {
  if (!plain_name(name)) return std::unexpected(Error::unsupported("invalid backup name"));
  const fs::path archive = root / fs::path(std::string(name));
  struct stat st {};
  if (::stat(archive.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::unexpected(Error::not_found(fmt::format("backup {}", name)));
  }

  const fs::path tmp_dir = restore_tmp_dir(register_path);
  std::error_code ec;
  fs::create_directories(tmp_dir, ec);
  if (ec) return std::unexpected(Error::io(tmp_dir, ec));
  remove_dead_copies(tmp_dir);
  const fs::path copy_path =
      tmp_dir / fmt::format("{}{}{}", kCopyPrefix, static_cast<std::uint32_t>(::getpid()), kCopySuffix);
  auto in = open_archive(archive, name);
  if (!in) return std::unexpected(std::move(in.error()));
  if (::unlink(copy_path.c_str()) != 0 && errno != ENOENT) return std::unexpected(Error::io_errno(copy_path, errno));
  UniqueFd out(::open(copy_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return std::unexpected(Error::io_errno(copy_path, errno));
  const TempFile copy(copy_path);
  auto copied = copy_and_hash(in->get(), archive, out.get(), copy.path());
  if (!copied) return std::unexpected(std::move(copied.error()));
  if (::close(out.release()) != 0) return std::unexpected(Error::io_errno(copy.path(), errno));
  in->reset();

  const auto manifest = read_manifest(copy.path());
  if (!manifest) return std::unexpected(Error::not_found(fmt::format("backup {}", name)));
  if (manifest->install_id != install.id) {
    return std::unexpected(Error::unsupported("this backup belongs to another installation"));
  }
  if (auto trusted = check_trust(register_path, archive, *copied, trust_unverified); !trusted) {
    return std::unexpected(std::move(trusted.error()));
  }
  if (install.program_dir) {
    const detect::RunningCheck running = detect::reaper_running(*install.program_dir);
    if (running.found) return std::unexpected(Error::reaper_running(fmt::format("pid {}", running.pid)));
  }

  auto safety = create(install, root, register_path, "pre_restore", [](const Progress&) {});
  if (!safety) return std::unexpected(std::move(safety.error()));

  auto zip = util::zip_read::ZipReader::open(copy.path());
  if (!zip) return std::unexpected(std::move(zip.error()));
  auto extracted = extract_entries(*zip, install.resource_dir, root, progress);
  if (!extracted) return std::unexpected(std::move(extracted.error()));
  return RestoreReport{
      .restored = extracted->restored, .failed = std::move(extracted->failed), .safety = std::move(*safety)};
}

}  // namespace lvkw_core::backup
