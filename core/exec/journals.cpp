#include "core/exec/journals.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <unistd.h>

#include <fmt/format.h>

#include "core/exec/exec.hpp"
#include "core/exec/files.hpp"
#include "core/exec/journal_log.hpp"
#include "core/exec/work_dirs.hpp"
#include "core/util/dir_tree.hpp"

namespace lvkw_core::exec {
namespace fs = std::filesystem;

namespace {

std::optional<plan::Journal> read_journal_file(const fs::path& file) {
  auto bytes = read(file);
  if (!bytes) return std::nullopt;
  auto journal = plan::journal_from_text(*bytes);
  if (!journal) return std::nullopt;
  return std::move(*journal);
}

// Folds the log a run left beside its journal, if any. A log that is there
// but does not read fails the whole journal, as a bad record would.
Result<void> fold_left_log(const fs::path& resource_dir, plan::Journal& journal) {
  const auto log_file = journal_log_file(resource_dir, journal.id);
  if (!log_file) return {};
  auto log = read(*log_file);
  if (!log) {
    if (log.error().os_error() == std::errc::no_such_file_or_directory) return {};
    return std::unexpected(std::move(log.error()));
  }
  return fold_log(journal, *log);
}

}  // namespace

Result<void> write_journal(const fs::path& resource_dir, const plan::Journal& journal) {
  const auto file = journal_file(resource_dir, journal.id);
  if (!file) return std::unexpected(Error::other(fmt::format("invalid run id: {}", journal.id)));
  if (auto written = write_atomic(*file, plan::journal_to_text(journal)); !written) return written;
  // The file now holds every record; a log that outlived this unlink would
  // fold in to the same list.
  (void)::unlink(journal_log_file(resource_dir, journal.id)->c_str());
  return {};
}

Result<plan::Journal> read_journal(const fs::path& resource_dir, std::string_view id) {
  const auto file = journal_file(resource_dir, id);
  if (!file) return std::unexpected(Error::other(fmt::format("invalid run id: {}", id)));
  auto bytes = read(*file);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto journal = plan::journal_from_text(*bytes);
  if (!journal) return std::unexpected(std::move(journal.error()));
  if (journal->id != id) return std::unexpected(Error::other(fmt::format("journal id does not match its file: {}", id)));
  if (auto folded = fold_left_log(resource_dir, *journal); !folded) return std::unexpected(std::move(folded.error()));
  journal->trusted = true;
  return std::move(*journal);
}

std::vector<plan::Journal> list_journals(const model::Install& install) {
  std::vector<plan::Journal> out;
  const fs::path dir = app_dir(install.resource_dir) / kJournalDirName;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    auto journal = read_journal_file(it->path());
    if (!journal) continue;
    journal->trusted = is_run_id(journal->id) && it->path().filename().native() == journal->id + ".json";
    if (journal->trusted && !fold_left_log(install.resource_dir, *journal)) continue;
    out.push_back(std::move(*journal));
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id > b.id; });
  return out;
}

const plan::Journal* undoable_journal(const std::vector<plan::Journal>& newest_first) {
  for (const plan::Journal& j : newest_first) {
    // Copies under other names, undone runs and runs that changed nothing
    // leave the state of the installation as the older runs made it.
    if (!j.trusted || j.undone || j.applied.empty()) continue;
    return j.backup_pruned ? nullptr : &j;
  }
  return nullptr;
}

Result<void> prune_backups(const fs::path& application_dir, std::string_view current, std::uint32_t keep) {
  const fs::path root = application_dir / kBackupDirName;
  const fs::path resource_dir = application_dir.parent_path();
  auto root_fd = open_work_root(resource_dir, kBackupDirName);
  if (!root_fd) return std::unexpected(std::move(root_fd.error()));
  if (!*root_fd) return {};
  const auto folders = run_folders(root_fd->get());

  std::set<std::string, std::less<>> kept;
  kept.emplace(current);
  for (std::size_t i = 0; i < std::min<std::size_t>(keep, folders.size()); ++i) kept.insert(folders[i]);

  for (const std::string& folder : folders) {
    if (kept.contains(folder)) continue;
    // The mark goes first: a journal that still offers undo must never lose
    // its backups.
    if (journal_file(resource_dir, folder)) {
      auto journal = read_journal(resource_dir, folder);
      if (journal) {
        journal->backup_pruned = true;
        if (!write_journal(resource_dir, *journal)) continue;
      }
    }
    if (auto removed = util::remove_tree_at(root_fd->get(), folder, root); !removed) return removed;
  }
  return {};
}

}  // namespace lvkw_core::exec
