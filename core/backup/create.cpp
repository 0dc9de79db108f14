#include "core/backup/create.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/backup/manifest.hpp"
#include "core/backup/names.hpp"
#include "core/backup/part_file.hpp"
#include "core/backup/register.hpp"
#include "core/backup/scan.hpp"
#include "core/exec/work_dirs.hpp"
#include "core/util/atomic_file.hpp"
#include "core/util/cancel_poll.hpp"
#include "core/util/time_text.hpp"
#include "core/util/unique_fd.hpp"
#include "core/util/zip_write.hpp"

namespace lvkw_core::backup {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kReadBuffer = 256 * 1024;
constexpr std::uint64_t kZip64Above = 3'900'000'000;

using util::UniqueFd;
using util::zip_write::ZipWriter;

// Whatever happens before the rename, the ".part" goes; after it, the
// archive goes until it is registered, so a failed create never leaves an
// archive behind that nobody asked for or can see.
struct PartFile {
  fs::path path;
  bool keep = false;
  ~PartFile() {
    if (!keep) ::unlink(path.c_str());
  }
};

struct Written {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t skipped = 0;
};

// Copies one open file into the archive; a large file stops soon after cancel.
Result<void> copy_file(int fd, const Entry& entry, ZipWriter& zip, std::vector<char>& buf, std::uint64_t& bytes,
                       const std::atomic<bool>* cancel) {
  util::CancelPoll poll(cancel);
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::io_errno(entry.path, errno));
    }
    if (n == 0) return {};
    if (poll.cancelled_after(static_cast<std::uint64_t>(n))) return std::unexpected(Error::cancelled("cancelled"));
    if (auto w = zip.write(std::string_view(buf.data(), static_cast<std::size_t>(n))); !w) return w;
    bytes += static_cast<std::uint64_t>(n);
  }
}

// Writes every entry and the manifest into the archive and finishes it.
Result<void> write_archive(ZipWriter& zip, const Scan& found, Manifest& manifest, const ProgressFn& progress,
                           const std::atomic<bool>* cancel) {
  Progress p{.done = 0, .total = found.entries.size(), .bytes_done = 0, .bytes_total = 0};
  for (const Entry& e : found.entries) p.bytes_total += e.size;
  std::vector<char> buf(kReadBuffer, 0);
  Written w{.skipped = found.skipped};
  for (const Entry& e : found.entries) {
    if (cancel != nullptr && cancel->load()) return std::unexpected(Error::cancelled("cancelled"));
    // The time and the data come from one descriptor: a file swapped for a
    // link or a FIFO after the scan is skipped, never followed or waited on.
    UniqueFd fd(::open(e.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      ++w.skipped;
      continue;
    }
    const util::zip_write::EntryOptions options{
        .method = is_stored(e.rel) ? util::zip_write::Method::Stored : util::zip_write::Method::Deflated,
        .zip64 = e.size > kZip64Above,
        .dos_date = util::zip_write::dos_date(static_cast<std::int64_t>(st.st_mtim.tv_sec)),
    };
    if (auto r = zip.begin(e.rel, options); !r) return r;
    if (auto r = copy_file(fd.get(), e, zip, buf, w.bytes, cancel); !r) return r;
    ++w.files;
    p.done = w.files;
    p.bytes_done += e.size;
    if (progress) progress(p);
  }
  manifest.files = w.files;
  manifest.bytes = w.bytes;
  manifest.skipped = w.skipped;
  auto text = manifest_text(manifest);
  if (!text) return std::unexpected(std::move(text.error()));
  if (auto r = zip.begin(kManifestName, {.method = util::zip_write::Method::Deflated}); !r) return r;
  if (auto r = zip.write(*text); !r) return r;
  return zip.finish();
}

}  // namespace

Result<BackupInfo> create(const model::Install& install, const fs::path& root, const fs::path& register_path,
                          std::string_view kind, const ProgressFn& progress, const std::atomic<bool>* cancel) {
  const auto lock = exec::take_run_lock(install.resource_dir);
  if (!lock) return std::unexpected(lock.error());
  return create_while_locked(install, root, register_path, kind, progress, cancel);
}

Result<BackupInfo> create_while_locked(const model::Install& install, const fs::path& root,
                                       const fs::path& register_path, std::string_view kind,
                                       const ProgressFn& progress, const std::atomic<bool>* cancel) {
  const fs::path& resource = install.resource_dir;
  struct stat st {};
  if (::stat(resource.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return std::unexpected(Error::not_found(fmt::format("folder {}", model::path_text(resource))));
  }
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return std::unexpected(Error::io(root, ec));
  remove_dead_parts(root);

  const Scan found = scan(resource, exclusion(resource, root));

  Manifest manifest;
  manifest.created = util::now_text();
  manifest.kind = std::string(kind);
  manifest.label = install.label;
  manifest.install_id = install.id;
  manifest.source = model::path_text(resource);

  auto name = free_name(root, archive_name(manifest.created, install.label, kind));
  if (!name) return std::unexpected(std::move(name.error()));
  const fs::path final_path = root / *name;
  PartFile part{.path = root / (*name + ".part")};

  // Archives may hold secrets of the REAPER set-up: private from the start.
  auto fd = create_part(part.path);
  if (!fd) {
    part.keep = true;  // not ours
    return std::unexpected(std::move(fd.error()));
  }
  // Keeps the lock past the writer's close, until the rename: another create
  // never takes the finished ".part" for a leftover.
  const UniqueFd held(::fcntl(fd->get(), F_DUPFD_CLOEXEC, 0));
  if (!held) return std::unexpected(Error::io_errno(part.path, errno));
  {
    auto zip = ZipWriter::create(std::move(*fd), part.path);
    if (!zip) return std::unexpected(std::move(zip.error()));
    if (auto r = write_archive(*zip, found, manifest, progress, cancel); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  if (::rename(part.path.c_str(), final_path.c_str()) != 0) return std::unexpected(Error::io_errno(final_path, errno));
  part.path = final_path;
  util::sync_dir(root);

  const auto written = read_manifest(final_path);
  if (!written) return std::unexpected(Error::other("backup written but not readable"));
  struct stat ast {};
  const std::uint64_t size = ::stat(final_path.c_str(), &ast) == 0 ? static_cast<std::uint64_t>(ast.st_size) : 0;
  auto sha = file_sha256(final_path, cancel);
  if (!sha) return std::unexpected(std::move(sha.error()));
  // Loaded only now, under the lock: a create that finished meanwhile keeps its entry.
  Register reg;
  auto saved = reg_update(register_path, [&](Register& current) {
    current.insert_or_assign(reg_key(final_path), Known{.size = size, .sha256 = std::move(*sha)});
    reg = current;
    return true;
  });
  if (!saved) return std::unexpected(std::move(saved.error()));
  part.keep = true;
  return info_of(final_path, *written, reg);
}

}  // namespace lvkw_core::backup
