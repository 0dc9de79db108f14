/*
 * Restores one archive in two phases: checks that leave the resource folder alone, then the
 * extraction. The archive is first copied privately, and manifest, checksum and extraction all use
 * that copy, so a change to the original in between has no effect. With the checks passed, the run
 * lock is taken, a safety backup is made and the entries are unpacked. The copy is held by a local
 * value and disappears when restore returns.
 */
#include "core/backup/restore.hpp"

#include <sys/stat.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/backup/create.hpp"
#include "core/backup/manifest.hpp"
#include "core/backup/names.hpp"
#include "core/backup/register.hpp"
#include "core/backup/restore_copy.hpp"
#include "core/backup/restore_entries.hpp"
#include "core/detect/detect.hpp"
#include "core/exec/work_dirs.hpp"
#include "core/util/text_case.hpp"
#include "core/util/zip_read.hpp"

namespace lvkw_core::backup {
namespace fs = std::filesystem;

namespace {

// The register vouches for the archive, or the user does.
Result<void> check_trust(const fs::path& register_path, const fs::path& archive, const PrivateCopy& copied,
                         bool trust_unverified) {
  // The lookup uses the original archive's path, while size and digest come from the private copy,
  // the bytes that will be unpacked.
  const Register reg = reg_load(register_path);
  const auto known = reg.find(reg_key(archive));
  if (known != reg.end()) {
    // A registered archive that differs is refused even when `trust_unverified` is true; that flag
    // counts for archives without an entry.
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

Result<RestoreReport> restore(const model::Install& install, const fs::path& root, const fs::path& register_path,
                              std::string_view name, bool trust_unverified, const ProgressFn& progress,
                              const std::atomic<bool>* cancel) {
  // Must come before the join below: appending an absolute path to `root` would replace `root`
  // altogether.
  if (!plain_name(name)) return std::unexpected(Error::unsupported("invalid backup name"));
  const fs::path archive = root / fs::path(std::string(name));
  struct stat st {};
  if (::stat(archive.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::unexpected(Error::not_found(fmt::format("backup {}", name)));
  }
  auto copied = private_copy(archive, name, restore_tmp_dir(register_path), cancel);
  if (!copied) return std::unexpected(std::move(copied.error()));

  const auto manifest = read_manifest(copied->file.path());
  if (!manifest) return std::unexpected(Error::not_found(fmt::format("backup {}", name)));
  // Checked before trust, so the user is not asked to confirm an archive that belongs to another
  // installation anyway.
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

  // A run between its steps must not find its files replaced, nor a run
  // find them half restored: held from the safety backup to the end.
  const auto lock = exec::take_run_lock(install.resource_dir);
  if (!lock) return std::unexpected(lock.error());
  // The lock is already held here, hence the variant for locked callers. The empty callback keeps
  // the safety backup's steps out of the caller's progress, which covers the extraction alone.
  auto safety = create_while_locked(install, root, register_path, "pre_restore", [](const Progress&) {}, cancel);
  if (!safety) return std::unexpected(std::move(safety.error()));

  auto zip = util::zip_read::ZipReader::open(copied->file.path());
  if (!zip) return std::unexpected(std::move(zip.error()));
  // The safety archive just made, and every archive the register lists, are
  // never overwritten, even when the backup folder is the resource folder.
  std::vector<fs::path> kept = {root / safety->id};
  // Read again after the safety backup; the keys are archive paths as text.
  for (const auto& [key, _] : reg_load(register_path)) kept.emplace_back(key);
  auto extracted = extract_entries(*zip, install.resource_dir, root, kept, progress, cancel);
  if (!extracted) return std::unexpected(std::move(extracted.error()));
  // Entries that failed do not make the restore an error; they are reported beside the count of
  // restored files.
  return RestoreReport{
      .restored = extracted->restored, .failed = std::move(extracted->failed), .safety = std::move(*safety)};
}

}  // namespace lvkw_core::backup
