#include "core/exec/file_steps.hpp"

#include <cerrno>
#include <cstdint>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include "core/exec/files.hpp"
#include "core/exec/targets.hpp"
#include "core/paths.hpp"
#include "core/util/text_case.hpp"
#include "core/util/utf8.hpp"

namespace lvkw_core::exec {
namespace fs = std::filesystem;
using plan::UndoInfo;

namespace {

// Whether something is at `path` (links followed). Only "nothing there"
// counts as absent: a file that cannot be looked at is no proof, and
// treating it as new would let undo delete what was there before.
Result<bool> something_at(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return std::unexpected(Error::io_errno(path, errno));
}

// How many of the folders holding `target`, innermost first, are missing:
// the ones the write will create. Never counts `resource_dir` or above it.
std::uint32_t missing_parents(const fs::path& target, const fs::path& resource_dir) {
  std::uint32_t n = 0;
  struct stat st {};
  for (fs::path dir = target.parent_path(); dir.native().size() > resource_dir.native().size();
       dir = dir.parent_path()) {
    if (::lstat(dir.c_str(), &st) == 0 || errno != ENOENT) break;
    ++n;
  }
  return n;
}

// Where the run keeps its copy of `target`: backup_dir/files/<target>.
Result<fs::path> backup_path(const fs::path& backup_dir, std::string_view target) {
  auto joined = paths::safe_join(backup_dir / "files", target);
  if (!joined) return std::unexpected(Error::other("unsafe target path: " + std::string(target)));
  return std::move(*joined);
}

// Copies `file` to `backup` with its permission bits, unless the run made
// that copy already (it then holds the content from before the run). The
// copy is flushed, as is its folder, before the caller journals it; a failed
// copy leaves no partial file.
Result<void> keep_backup(const fs::path& file, const fs::path& backup) {
  if (auto made = mkdirs(backup.parent_path()); !made) return made;
  struct stat st {};
  if (::lstat(backup.c_str(), &st) == 0) return {};
  if (errno != ENOENT) return std::unexpected(Error::io_errno(backup, errno));
  auto content = read_with_mode(file);
  if (!content) return std::unexpected(Error::io(backup, content.error().os_error()));
  return write_atomic(backup, content->bytes, {.mode = content->mode});
}

}  // namespace

Result<UndoInfo> apply_download(const plan::Download& step, const net::Fetcher& fetcher, const fs::path& stage_dir,
                                const std::atomic<bool>* cancel) {
  if (auto ok = check_stage_name(step.stage); !ok) return std::unexpected(std::move(ok.error()));
  const std::atomic<bool> never{false};
  auto body = fetcher.get_watched(step.url, kMaxDownloadBytes, cancel != nullptr ? *cancel : never);
  if (!body) return std::unexpected(std::move(body.error()));
  auto checked = net::verified(step.url, std::move(*body), step.sha256);
  if (!checked) return std::unexpected(std::move(checked.error()));
  if (auto written = write_atomic(stage_dir / step.stage, checked->bytes, {.sync = false}); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return plan::UndoNone{};
}

Result<UndoInfo> apply_place_file(const plan::PlaceFile& step, const model::Install& install, const fs::path& stage_dir,
                                  const fs::path& backup_dir, RunMap& run_map, const WriteAhead& write_ahead) {
  if (auto ok = check_stage_name(step.stage); !ok) return std::unexpected(std::move(ok.error()));
  auto content = read(stage_dir / step.stage);
  if (!content) return std::unexpected(std::move(content.error()));
  const std::string actual = net::sha256_hex(*content);
  if (!step.sha256.empty() && !util::text_case::iequals_ascii(step.sha256, actual)) {
    return std::unexpected(Error::checksum(step.stage, step.sha256, actual));
  }
  run_map.insert_or_assign(step.target, actual);
  auto target = target_path(install, step.target);
  if (!target) return std::unexpected(std::move(target.error()));

  // Prepare: the record is made from the state before the change.
  auto present = something_at(*target);
  if (!present) return std::unexpected(std::move(present.error()));
  UndoInfo undo;
  if (!*present) {
    undo = plan::DeleteNew{.target = step.target,
                           .installed_sha256 = actual,
                           .new_parent_dirs = missing_parents(*target, install.resource_dir)};
  } else {
    auto backup = backup_path(backup_dir, step.target);
    if (!backup) return std::unexpected(std::move(backup.error()));
    if (auto kept = keep_backup(*target, *backup); !kept) return std::unexpected(std::move(kept.error()));
    undo = plan::RestoreBackup{
        .target = step.target, .backup = util::utf8::lossy(backup->native()), .installed_sha256 = actual};
  }
  if (auto journalled = write_ahead(undo); !journalled) return std::unexpected(std::move(journalled.error()));

  if (auto written = write_atomic(*target, *content); !written) return std::unexpected(std::move(written.error()));
  return undo;
}

Result<UndoInfo> apply_remove_file(const plan::RemoveFile& step, const model::Install& install,
                                   const fs::path& backup_dir, const WriteAhead& write_ahead) {
  auto target = target_path(install, step.target);
  if (!target) return std::unexpected(std::move(target.error()));
  auto present = something_at(*target);
  if (!present) return std::unexpected(std::move(present.error()));
  UndoInfo undo;
  if (*present) {
    auto backup = backup_path(backup_dir, step.target);
    if (!backup) return std::unexpected(std::move(backup.error()));
    if (auto kept = keep_backup(*target, *backup); !kept) return std::unexpected(std::move(kept.error()));
    undo = plan::RestoreBackup{
        .target = step.target, .backup = util::utf8::lossy(backup->native()), .installed_sha256 = std::nullopt};
  }
  if (auto journalled = write_ahead(undo); !journalled) return std::unexpected(std::move(journalled.error()));
  if (!*present) return undo;

  if (::unlink(target->c_str()) != 0) return std::unexpected(Error::io_errno(*target, errno));
  return undo;
}

}  // namespace lvkw_core::exec
