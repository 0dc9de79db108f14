#include "core/backup/restore_entries.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <span>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "core/backup/manifest.hpp"
#include "core/backup/restore_batch.hpp"
#include "core/backup/scan.hpp"
#include "core/paths.hpp"
#include "core/util/atomic_file.hpp"
#include "core/util/cancel_poll.hpp"
#include "core/util/hash.hpp"
#include "core/util/text_case.hpp"
#include "core/util/unique_fd.hpp"
#include "core/util/utf8.hpp"

namespace lvkw_core::backup {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kWriteBuffer = 256 * 1024;
constexpr std::string_view kTempExtension = "lvkw-restore";

using util::UniqueFd;
using util::zip_read::ZipReader;

// The folders whose entries changed; each is flushed once when extraction
// ends, however it ends, so that the renames into it last.
struct Touched {
  std::set<fs::path> dirs;
  ~Touched() {
    for (const fs::path& dir : dirs) {
      UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (fd) ::fsync(fd.get());
    }
  }
};

// The reason shown after the entry's name: the OS error's text for I/O, the
// reader's fixed text otherwise.
std::string reason(const Error& e) {
  return e.kind() == Error::Kind::Io ? e.os_error().message() : e.text();
}

// Targets that a restore never writes, whatever the archive holds: the
// application's own folder at the top (its journals and state drive later
// undo runs), the backup folder when it lies inside the resource folder, and
// the archives kept (the safety archive, the registered ones) wherever they
// lie, since the backup folder may be the resource folder itself.
class Refused {
 public:
  Refused(const fs::path& resource_dir, const fs::path& backup_root, std::span<const fs::path> kept)
      : depth_(paths::plain_components(resource_dir).size()) {
    if (auto excluded = exclusion(resource_dir, backup_root)) backups_ = paths::plain_components(*excluded);
    for (const fs::path& archive : kept) kept_.emplace(archive.filename().native(), archive.parent_path());
  }

  bool operator()(const fs::path& target) const {
    const auto parts = paths::plain_components(target);
    if (parts.size() > depth_ &&
        util::text_case::iequals_ascii(parts[depth_].native(), paths::kAppDirName)) {
      return true;
    }
    if (!backups_.empty() && parts.size() >= backups_.size() &&
        std::equal(backups_.begin(), backups_.end(), parts.begin())) {
      return true;
    }
    // Same name first (cheap), then the same folder however it is spelled.
    const auto [from, to] = kept_.equal_range(target.filename().native());
    for (auto it = from; it != to; ++it) {
      std::error_code ec;
      if (fs::equivalent(target.parent_path(), it->second, ec)) return true;
    }
    return false;
  }

 private:
  std::size_t depth_;
  std::vector<fs::path> backups_;
  std::unordered_multimap<std::string, fs::path> kept_;  // file name -> folder
};

// Creates the missing folders up to `dir`; the new folders and the parent of
// the first one count as touched.
Result<void> make_parents(const fs::path& dir, Touched& touched) {
  std::vector<fs::path> missing;
  struct stat st {};
  for (fs::path p = dir; !p.empty() && ::lstat(p.c_str(), &st) != 0; p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  if (missing.empty()) return {};
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(Error::io(dir, ec));
  touched.dirs.insert(missing.back().parent_path());
  touched.dirs.insert(missing.begin(), missing.end());
  return {};
}

// The temporary goes unless it was handed on.
struct TempGuard {
  const fs::path& path;
  bool armed = true;
  ~TempGuard() {
    if (armed) ::unlink(path.c_str());
  }
};

// The temporary of `target`: "<target without extension>.lvkw-restore", or,
// where that would pass the file-name limit (a long name with a short
// extension), a short name in the same folder drawn from the target's name,
// so that a leftover of a killed restore is met and replaced again.
fs::path temp_of(const fs::path& target) {
  fs::path temp = target;
  temp.replace_extension(kTempExtension);
  if (temp.filename().native().size() <= NAME_MAX) return temp;
  const std::string digest = util::hash::sha256_hex(target.filename().native());
  return target.parent_path() / fmt::format("lvkw-{}.{}", std::string_view(digest).substr(0, 16), kTempExtension);
}

// Writes the open entry `e` to the temporary `temp` of `target`, left open
// and unflushed for the batch.
Result<RestoreBatch::Written> write_entry(ZipReader& zip, const util::zip_read::Entry& e, const fs::path& temp,
                                          const fs::path& target, std::span<char> buf, Touched& touched,
                                          const std::atomic<bool>* cancel) {
  if (auto made = make_parents(target.parent_path(), touched); !made) return std::unexpected(std::move(made.error()));
  // A leftover of that name, a planted link included, goes first; the link
  // itself is removed, never followed.
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return std::unexpected(Error::io_errno(temp, errno));
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return std::unexpected(Error::io_errno(temp, errno));
  TempGuard guard{temp};
  std::uint64_t bytes = 0;
  util::CancelPoll poll(cancel);
  auto read = zip.read_open(e, UINT64_MAX, buf, [&](std::string_view piece) -> Result<void> {
    bytes += piece.size();
    if (poll.cancelled_after(piece.size())) return std::unexpected(Error::cancelled("cancelled"));
    return util::write_all(fd.get(), piece, temp);
  });
  if (!read) return std::unexpected(std::move(read.error()));
  guard.armed = false;
  return RestoreBatch::Written{
      .temp = temp, .target = target, .fd = std::move(fd), .bytes = bytes, .shown = {}, .line_at = 0};
}

// Flushes and renames what the batch holds; the lines of files that failed
// go to their place among the lines so far.
void settle(RestoreBatch& batch, Extracted& out, Touched& touched) {
  std::size_t inserted = 0;
  for (RestoreBatch::Outcome& o : batch.commit()) {
    if (o.line.empty()) {
      ++out.restored;
      touched.dirs.insert(o.target.parent_path());
    } else {
      out.failed.insert(out.failed.begin() + static_cast<std::ptrdiff_t>(o.line_at + inserted), std::move(o.line));
      ++inserted;
    }
  }
}

bool is_folder_entry(const std::string& name) { return name.ends_with('/') || name.ends_with('\\'); }

}  // namespace

Result<Extracted> extract_entries(ZipReader& zip, const fs::path& resource_dir, const fs::path& backup_root,
                                  std::span<const fs::path> kept, const ProgressFn& progress,
                                  const std::atomic<bool>* cancel) {
  auto total = zip.count();
  if (!total) return std::unexpected(std::move(total.error()));
  const Refused refused(resource_dir, backup_root, kept);
  std::vector<char> buf(kWriteBuffer);
  Touched touched;
  Extracted out;
  RestoreBatch batch;

  // Whatever ends the loop, the files written so far are flushed and renamed.
  auto run = [&]() -> Result<void> {
    auto more = zip.first();
    for (std::uint64_t i = 0;; ++i) {
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) return {};
      if (cancel != nullptr && cancel->load()) return std::unexpected(Error::cancelled("cancelled"));
      auto e = zip.open_entry();
      if (!e) return std::unexpected(std::move(e.error()));
      if (e->name == kManifestName || is_folder_entry(e->name)) {
        more = zip.next();
        continue;
      }
      const std::string shown = util::utf8::lossy(e->name);
      const auto target = util::zip_read::entry_path(resource_dir, e->name.data(), e->name.size());
      if (!target || refused(*target)) {
        out.failed.push_back(fmt::format("{}: unsafe path", shown));
      } else if (paths::has_link_component(resource_dir, *target)) {
        out.failed.push_back(fmt::format("{}: path crosses a link", shown));
      } else {
        const fs::path temp = temp_of(*target);
        if (batch.clashes(temp, *target, resource_dir)) settle(batch, out, touched);
        if (auto written = write_entry(zip, *e, temp, *target, buf, touched, cancel); written) {
          written->shown = shown;
          written->line_at = out.failed.size();
          batch.add(std::move(*written));
          if (batch.full()) settle(batch, out, touched);
        } else if (written.error().kind() == Error::Kind::Cancelled) {
          return std::unexpected(std::move(written.error()));
        } else {
          out.failed.push_back(fmt::format("{}: {}", shown, reason(written.error())));
        }
        if (progress) progress(Progress{.done = i + 1, .total = *total, .bytes_done = 0, .bytes_total = 0});
      }
      more = zip.next();
    }
  };
  auto ran = run();
  settle(batch, out, touched);
  if (!ran) return std::unexpected(std::move(ran.error()));
  return out;
}

}  // namespace lvkw_core::backup
