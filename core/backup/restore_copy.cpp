/*
 * Makes the private copy of an archive that a restore works on. private_copy prepares the folder,
 * clears leftovers, opens the archive and streams it through SHA-256 into a new file. The file
 * belongs to a TempFile from the moment it exists, so an error or a cancel on the way removes it
 * again.
 */
#include "core/backup/restore_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/util/atomic_file.hpp"
#include "core/util/cancel_poll.hpp"
#include "core/util/child.hpp"
#include "core/util/hash.hpp"
#include "core/util/unique_fd.hpp"

namespace lvkw_core::backup {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCopyBuffer = 1024 * 1024;
// The process id stands between prefix and suffix; private_copy builds such names and
// remove_dead_copies takes them apart, so both must use these constants.
constexpr std::string_view kCopyPrefix = "restore-";
constexpr std::string_view kCopySuffix = ".zip";

using util::UniqueFd;

// Copies left behind by restores whose process is gone (killed mid-way) are
// removed; the link itself when one stands there, never its target.
void remove_dead_copies(const fs::path& dir) {
  util::child::remove_left_by_gone(dir, [](std::string_view name) -> std::string_view {
    if (!name.starts_with(kCopyPrefix) || !name.ends_with(kCopySuffix)) return {};
    // "restore-4711.zip" has 16 characters; less 8 and 4 that leaves "4711". Prefix and suffix
    // cannot overlap, so the length does not go below zero.
    return name.substr(kCopyPrefix.size(), name.size() - kCopyPrefix.size() - kCopySuffix.size());
  });
}

// Opens the archive, never waiting on something that is no regular file.
Result<UniqueFd> open_archive(const fs::path& archive, std::string_view name) {
  // Without O_NONBLOCK, opening a named pipe would wait for a writer. The type is then checked on
  // the descriptor, so it is that of the file really opened.
  UniqueFd in(::open(archive.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!in) return std::unexpected(Error::io_errno(archive, errno));
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return std::unexpected(Error::io_errno(archive, errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(Error::not_found(fmt::format("backup {}", name)));
  return in;
}

// Streams `in` into `out` through SHA-256; the digest and the byte count.
Result<void> copy_and_hash(int in, const fs::path& archive, int out, PrivateCopy& copy,
                           const std::atomic<bool>* cancel) {
  std::vector<char> buf(kCopyBuffer);
  util::hash::Sha256 sha;
  util::CancelPoll poll(cancel);
  for (;;) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::io_errno(archive, errno));
    }
    if (n == 0) break;
    if (poll.cancelled_after(static_cast<std::uint64_t>(n))) return std::unexpected(Error::cancelled("cancelled"));
    const std::string_view piece(buf.data(), static_cast<std::size_t>(n));
    // Hash, file and byte count take the same piece, so digest and size describe what was written.
    sha.update(piece);
    if (auto w = util::write_all(out, piece, copy.file.path()); !w) return w;
    copy.size += piece.size();
  }
  copy.sha256 = sha.finish_hex();
  return {};
}

}  // namespace

TempFile::~TempFile() {
  if (owned_) ::unlink(path_.c_str());
}

// The source gives up ownership; otherwise its destructor would delete the file while the copy is
// being returned.
TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_)), owned_(std::exchange(other.owned_, false)) {}

fs::path restore_tmp_dir(const fs::path& register_path) {
  const fs::path parent = register_path.parent_path();
  // A bare "backups.json" has no parent, which gives "./restore-tmp".
  return (parent.empty() ? fs::path(".") : parent) / "restore-tmp";
}

Result<PrivateCopy> private_copy(const fs::path& archive, std::string_view name, const fs::path& tmp_dir,
                                 const std::atomic<bool>* cancel) {
  std::error_code ec;
  fs::create_directories(tmp_dir, ec);
  if (ec) return std::unexpected(Error::io(tmp_dir, ec));
  remove_dead_copies(tmp_dir);
  auto in = open_archive(archive, name);
  if (!in) return std::unexpected(std::move(in.error()));

  const fs::path path = tmp_dir / fmt::format("{}{}{}", kCopyPrefix, static_cast<std::uint32_t>(::getpid()), kCopySuffix);
  // The sweep above spares names of living processes, this one included, so a leftover under a
  // reused process id is removed here. Finding none is the usual case.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(Error::io_errno(path, errno));
  // O_EXCL makes the open fail if something has taken the name since the unlink, so the copy
  // always starts as a new file.
  UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return std::unexpected(Error::io_errno(path, errno));
  PrivateCopy copy{.file = TempFile(path)};
  if (auto r = copy_and_hash(in->get(), archive, out.get(), copy, cancel); !r) {
    return std::unexpected(std::move(r.error()));
  }
  // A write error may surface only at close, so the result is checked; release keeps the
  // descriptor from being closed twice.
  if (::close(out.release()) != 0) return std::unexpected(Error::io_errno(path, errno));
  return copy;
}

}  // namespace lvkw_core::backup
