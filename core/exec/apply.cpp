#include "core/exec/apply.hpp"

#include "core/exec/config_steps.hpp"
#include "core/exec/extract.hpp"
#include "core/exec/file_steps.hpp"
#include "core/exec/installer_step.hpp"
#include "core/exec/pending.hpp"
#include "core/exec/program_dir.hpp"
#include "core/exec/registry_steps.hpp"
#include "core/exec/targets.hpp"

namespace lvkw_core::exec {
namespace fs = std::filesystem;
using plan::UndoInfo;

namespace {

// One call per step kind.
struct Dispatch {
  const plan::Step& step;
  const model::Install& install;
  const net::Fetcher& fetcher;
  const fs::path& stage_dir;
  const fs::path& backup_dir;
  RunMap& run_map;
  const WriteAhead& write_ahead;
  PendingWrites& pending;
  const std::atomic<bool>* cancel;

  Result<UndoInfo> operator()(const plan::Download& s) const { return apply_download(s, fetcher, stage_dir, cancel); }
  Result<UndoInfo> operator()(const plan::Extract& s) const { return apply_extract(s, stage_dir); }
  Result<UndoInfo> operator()(const plan::RunReaperInstaller& s) const {
    return apply_run_reaper_installer(s, stage_dir, backup_dir, write_ahead, {}, cancel);
  }
  Result<UndoInfo> operator()(const plan::BackupProgramDir& s) const {
    if (auto taken = take_snapshot(fs::path(s.dir), backup_dir / "program"); !taken) {
      return std::unexpected(std::move(taken.error()));
    }
    return plan::UndoNone{};
  }
  Result<UndoInfo> operator()(const plan::PlaceFile& s) const {
    return apply_place_file(s, install, stage_dir, backup_dir, run_map, write_ahead);
  }
  Result<UndoInfo> operator()(const plan::RemoveFile& s) const {
    return apply_remove_file(s, install, backup_dir, write_ahead);
  }
  Result<UndoInfo> operator()(const plan::IniSet& s) const { return apply_ini_set(s, install, write_ahead, pending); }
  Result<UndoInfo> operator()(const plan::KbScriptAdd& s) const { return apply_kb_script_add(s, write_ahead, pending); }
  Result<UndoInfo> operator()(const plan::KbScriptRemove& s) const {
    return apply_kb_script_remove(s, write_ahead, pending);
  }
  Result<UndoInfo> operator()(const plan::RegistryUpsert& s) const {
    return apply_registry_upsert(s, write_ahead, pending);
  }
  Result<UndoInfo> operator()(const plan::RegistryRemove& s) const {
    return apply_registry_remove(s, write_ahead, pending);
  }
  Result<UndoInfo> operator()(const plan::ReapackRemote& s) const {
    return apply_reapack_remote(s, install, write_ahead);
  }
  Result<UndoInfo> operator()(const plan::StateRecord& s) const {
    return apply_state_record(s, install, run_map, write_ahead, pending);
  }
  Result<UndoInfo> operator()(const plan::StateRemove& s) const { return apply_state_remove(s, write_ahead, pending); }
};

}  // namespace

Result<UndoInfo> apply(const plan::Step& step, const model::Install& install, const net::Fetcher& fetcher,
                       const fs::path& stage_dir, const fs::path& backup_dir, RunMap& run_map,
                       const WriteAhead& write_ahead, PendingWrites* pending, const std::atomic<bool>* cancel) {
  // Names inside the stage folder are checked before anything is read or
  // written, whatever the kind.
  if (auto ok = check_stage_names(step); !ok) return std::unexpected(std::move(ok.error()));
  if (pending) {
    return std::visit(Dispatch{step, install, fetcher, stage_dir, backup_dir, run_map, write_ahead, *pending, cancel},
                      step.data);
  }
  // A step on its own: its edits are written before it returns.
  PendingWrites own(install);
  auto undo =
      std::visit(Dispatch{step, install, fetcher, stage_dir, backup_dir, run_map, write_ahead, own, cancel}, step.data);
  auto flushed = own.flush();
  if (undo && !flushed) return std::unexpected(std::move(flushed.error()));
  return undo;
}

}  // namespace lvkw_core::exec
