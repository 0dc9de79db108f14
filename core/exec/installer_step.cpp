#include "core/exec/installer_step.hpp"

#include <cstdio>
#include <utility>

#include "core/exec/program_dir.hpp"
#include "core/model.hpp"

namespace lvkw_core::exec {
namespace fs = std::filesystem;
using plan::UndoInfo;

namespace {

// The previous installation, once the change is on record (links inside are
// removed, never followed). A folder that stays is only a leftover: the next
// installation keeps it aside.
void remove_kept(const Result<reaper_install::Installed>& installed) {
  if (!installed || !installed->kept_old) return;
  std::error_code ec;
  fs::remove_all(*installed->kept_old, ec);
}

// After a failed installer: the folder as the snapshot had it, as far as it
// can be put back; what cannot is said in one line.
void roll_back(const fs::path& target, const fs::path& snapshot, const ProgramDiff& diff) {
  auto left = restore_program_diff(target, snapshot, diff.restored, diff.created, diff.removed, diff.polluted);
  const std::string dir = model::path_text(target);
  if (!left) {
    std::fprintf(stderr, "lvkw: the REAPER program folder %s could not be put back as it was: %s\n", dir.c_str(),
                 left.error().message().c_str());
  } else if (!left->empty()) {
    std::fprintf(stderr,
                 "lvkw: the REAPER program folder %s could not be put back whole (%zu paths left as the installer "
                 "left them)\n",
                 dir.c_str(), left->size());
  }
}

}  // namespace

Result<UndoInfo> apply_run_reaper_installer(const plan::RunReaperInstaller& step, const fs::path& stage_dir,
                                            const fs::path& backup_dir, const WriteAhead& write_ahead,
                                            const reaper_install::Seams& seams, const std::atomic<bool>* cancel) {
  const fs::path target(step.target_dir);
  const fs::path snapshot = backup_dir / "program";
  std::error_code ec;
  const bool compare = step.reversible && fs::is_regular_file(fs::symlink_status(snapshot / "manifest.json", ec));
  const std::string dir_text = model::path_text(target);
  const std::string backup_text = model::path_text(snapshot);

  const UndoInfo ahead = compare ? UndoInfo(plan::ProgramDirRestore{dir_text, backup_text, {}}) : UndoInfo(plan::UndoNone{});
  if (auto written = write_ahead(ahead); !written) return std::unexpected(std::move(written.error()));

  const auto installed = reaper_install::install_linux(stage_dir / step.stage, target, step.portable,
                                                       {.cancel = cancel, .keep_old = true, .seams = seams});
  if (!compare) {
    if (!installed) return std::unexpected(installed.error());
    remove_kept(installed);
    return plan::UndoNone{};
  }

  auto diff = program_dir_diff(target, snapshot, program_skip(target, snapshot));
  if (!diff) {
    remove_kept(installed);
    return std::unexpected(std::move(diff.error()));
  }
  if (!installed) {
    roll_back(target, snapshot, *diff);
    return std::unexpected(installed.error());
  }
  UndoInfo record = plan::ProgramDirDiff{dir_text,
                                         backup_text,
                                         std::move(diff->restored),
                                         std::move(diff->created),
                                         std::move(diff->removed),
                                         std::move(diff->polluted)};
  // Until this record is written, the one before it can bring the previous
  // folder back; a failed write leaves that folder where it is.
  if (auto written = write_ahead(record); !written) return std::unexpected(std::move(written.error()));
  remove_kept(installed);
  return record;
}

}  // namespace lvkw_core::exec
