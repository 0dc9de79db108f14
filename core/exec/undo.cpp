#include "core/exec/undo.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <set>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/detect/running.hpp"
#include "core/exec/config_steps.hpp"
#include "core/exec/exec.hpp"
#include "core/exec/files.hpp"
#include "core/exec/journals.hpp"
#include "core/exec/label.hpp"
#include "core/exec/pending.hpp"
#include "core/exec/program_dir.hpp"
#include "core/exec/registry_steps.hpp"
#include "core/exec/state.hpp"
#include "core/exec/targets.hpp"
#include "core/exec/work_dirs.hpp"
#include "core/manager/store.hpp"
#include "core/paths.hpp"
#include "core/reaper_install/folders.hpp"
#include "core/registry/reapack_ini.hpp"
#include "core/util/ini_text.hpp"
#include "core/util/text_case.hpp"
#include "core/util/utf8.hpp"

namespace lvkw_core::exec {
namespace fs = std::filesystem;
namespace ini = util::ini_text;
using util::json::Json;

namespace {

const UndoOne kReverted{UndoOutcome::Reverted, {}, {}};
const UndoOne kLeftAlone{UndoOutcome::LeftAlone, {}, {}};

// A record no later undo could apply either is left alone with the reason,
// rather than failing: a failure would keep its journal undoable for ever,
// and with it every older journal blocked.
UndoOne left_alone_for_good(const Error& why) { return UndoOne{UndoOutcome::LeftAlone, {}, why.message()}; }

Error unsafe_path(std::string_view text) { return Error::other(fmt::format("unsafe path in journal: {}", text)); }
Error unsafe_text(std::string_view field) { return Error::other(fmt::format("unsafe text in journal: {}", field)); }

fs::path run_backup_dir(const model::Install& install, std::string_view journal_id) {
  return app_dir(install.resource_dir) / kBackupDirName / std::string(journal_id);
}

// The backup copy a restore_backup record may name: the one the run made
// for its target, reached without crossing a link.
Result<fs::path> checked_backup(const plan::RestoreBackup& r, const model::Install& install,
                                std::string_view journal_id) {
  auto expected = paths::safe_join(run_backup_dir(install, journal_id) / "files", r.target);
  if (!expected || model::path_text(*expected) != r.backup ||
      paths::has_link_component(install.resource_dir, *expected)) {
    return std::unexpected(unsafe_path(r.backup));
  }
  return std::move(*expected);
}

bool lstat_absent(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// Whether `target` already holds the content of its backup copy.
bool holds_backup(const fs::path& target, const fs::path& backup) {
  const auto now = file_sha(target);
  return now && now == file_sha(backup);
}

// Removes the folders the step created for `target`, innermost first, as far
// as they are empty again. One that still holds something (a file the user
// put there, a leftover temporary) stays, and so do the folders around it.
void remove_new_parents(const fs::path& target, std::uint32_t count, const fs::path& resource_dir) {
  fs::path dir = target.parent_path();
  for (std::uint32_t i = 0; i < count && dir.native().size() > resource_dir.native().size(); ++i) {
    if (::rmdir(dir.c_str()) != 0) return;
    dir = dir.parent_path();
  }
}

Result<UndoOne> undo_delete_new(const plan::DeleteNew& r, const model::Install& install) {
  auto target = target_path(install, r.target);
  if (!target) return left_alone_for_good(target.error());
  // What a write killed part-way left beside a file undo puts back is ours
  // to clear; so in the other file undos below.
  remove_dead_temporaries(*target);
  const auto now = file_sha(*target);
  if (now && *now != r.installed_sha256) return kLeftAlone;
  if (now && ::unlink(target->c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(Error::io_errno(*target, errno));
  }
  remove_new_parents(*target, r.new_parent_dirs, install.resource_dir);
  return kReverted;
}

Result<UndoOne> undo_restore_backup(const plan::RestoreBackup& r, const model::Install& install,
                                    std::string_view journal_id) {
  auto backup = checked_backup(r, install, journal_id);
  if (!backup) return left_alone_for_good(backup.error());
  auto target = target_path(install, r.target);
  if (!target) return left_alone_for_good(target.error());
  remove_dead_temporaries(*target);
  if (holds_backup(*target, *backup)) return kReverted;
  // A file the run removed comes back only where nothing stands again.
  const bool applies = r.installed_sha256 ? file_sha(*target) == r.installed_sha256 : lstat_absent(*target);
  if (!applies) return kLeftAlone;
  struct stat st {};
  if (::lstat(backup->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return kLeftAlone;
  auto copy = read_with_mode(*backup);
  if (!copy) return std::unexpected(std::move(copy.error()));
  if (auto written = write_atomic(*target, copy->bytes, {.mode = copy->mode & 07777}); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return kReverted;
}

Result<UndoOne> undo_ini_restore(const plan::IniRestore& r, const model::Install& install, PendingWrites& pending) {
  if (r.previous && breaks_line(*r.previous)) return left_alone_for_good(unsafe_text("previous"));
  auto path = target_path(install, r.file);
  if (!path) return left_alone_for_good(path.error());
  remove_dead_temporaries(*path);
  // A file read as Latin-1 whatever it holds is read and written here, past
  // the batch (which holds files as they read back).
  PendingWrites::Ini* held = nullptr;
  ini::SharedText text;
  if (r.latin1) {
    if (pending.holds(*path)) {
      if (auto flushed = pending.flush(); !flushed) return std::unexpected(std::move(flushed.error()));
    }
    if (auto shared = ini::read_shared_ini_enc(*path, true)) text = std::move(*shared);
  } else if (auto shared = pending.ini(*path)) {
    held = *shared;
    text = held->text;
  }
  // A file that cannot be read counts as empty: the key is then absent.
  const auto now = ini::ini_get(text.text, r.section, r.key);
  // What we wrote may read like `previous` and still differ in its bytes
  // (white space at the end), so that comes first.
  if (now != r.read_back.value_or(r.written)) return now == r.previous ? kReverted : kLeftAlone;
  const std::optional<std::string_view> previous =
      r.previous ? std::optional<std::string_view>(*r.previous) : std::nullopt;
  std::string edited = ini::ini_set(text.text, r.section, r.key, previous);
  if (held) {
    held->text = ini::decode_shared(ini::encode_ini(edited, text.latin1));
    held->dirty = true;
    return kReverted;
  }
  if (auto written = write_atomic(*path, ini::encode_ini(edited, text.latin1)); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return kReverted;
}

Result<UndoOne> undo_kb_remove_line(const plan::KbRemoveLine& r, const model::Install& install,
                                    PendingWrites& pending) {
  if (breaks_line(r.line)) return left_alone_for_good(unsafe_text("line"));
  remove_dead_temporaries(kb_path(install));
  auto kb = pending.kb();
  if (!kb) return std::unexpected(std::move(kb.error()));
  if (std::erase((*kb)->lines.lines, r.line) == 0) return kReverted;
  (*kb)->commands.reset();
  (*kb)->dirty = true;
  return kReverted;
}

Result<UndoOne> undo_kb_restore_line(const plan::KbRestoreLine& r, const model::Install& install,
                                     PendingWrites& pending) {
  for (const std::string& line : r.lines) {
    if (breaks_line(line)) return left_alone_for_good(unsafe_text("lines"));
  }
  remove_dead_temporaries(kb_path(install));
  auto kb = pending.kb();
  if (!kb) return std::unexpected(std::move(kb.error()));
  std::vector<std::string>& lines = (*kb)->lines.lines;
  for (const std::string& line : r.lines) {
    if (std::find(lines.begin(), lines.end(), line) != lines.end()) continue;
    lines.push_back(line);
    (*kb)->commands.reset();
    (*kb)->dirty = true;
  }
  return kReverted;
}

// The entry under `key` as a spec: through the registry the batch holds
// open, so that what it changed counts, else read without taking any lock;
// none when there is no registry or no such entry.
Result<std::optional<plan::RegSpec>> current_entry(const model::Install& install, const plan::RegSpec& key,
                                                   PendingWrites& pending) {
  std::optional<registry::Registry> own;
  registry::Registry* reg = pending.open_registry_if_any();
  if (!reg) {
    auto opened = registry::Registry::open(install.resource_dir, false);
    if (!opened) return std::unexpected(std::move(opened.error()));
    if (!*opened) {
      // Only a missing database means no entry: anything else at its path
      // (a folder, a device) is a failure that may pass, never "removed".
      const fs::path db = registry::Registry::db_path(install.resource_dir);
      struct stat st {};
      if (::stat(db.c_str(), &st) == 0) return std::unexpected(Error::io_errno(db, S_ISDIR(st.st_mode) ? EISDIR : ENOTSUP));
      if (errno != ENOENT && errno != ENOTDIR) return std::unexpected(Error::io_errno(db, errno));
      return std::optional<plan::RegSpec>();
    }
    own = std::move(**opened);
    reg = &*own;
  }
  auto found = find_entry(*reg, key);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::optional<plan::RegSpec>();
  return std::optional<plan::RegSpec>(to_spec(**found));
}

// Whether ReaPack's registry holds a schema this system never writes (a
// newer ReaPack moved it on): unlike a lock, that does not pass.
bool of_other_schema(const model::Install& install) {
  auto opened = registry::Registry::open(install.resource_dir, false);
  return opened && *opened && (*opened)->other_schema();
}

Result<UndoOne> undo_registry_restore(const plan::RegistryRestore& r, const model::Install& install,
                                      PendingWrites& pending) {
  if (!r.previous && !r.written) return kReverted;
  const plan::RegSpec& key = r.written ? *r.written : *r.previous;
  auto now = current_entry(install, key, pending);
  if (!now) return std::unexpected(std::move(now.error()));
  if (*now == r.previous) return kReverted;
  if (r.written) {
    if (!*now || (*now)->version != r.written->version || (*now)->flags != r.written->flags) return kLeftAlone;
  } else if (*now) {
    return kLeftAlone;
  }
  auto reg = pending.registry();
  if (!reg && of_other_schema(install)) return left_alone_for_good(reg.error());
  if (!reg) return std::unexpected(std::move(reg.error()));
  auto changed = r.previous ? (*reg)->restore(*r.previous) : (*reg)->remove(key.remote, key.category, key.package);
  if (!changed) return std::unexpected(std::move(changed.error()));
  return kReverted;
}

// After the newest remote line was removed, the "[remotes]" count that
// reapack_remote raised for it goes back down.
void lower_remote_count(std::vector<std::string>& lines, std::string_view removed) {
  const std::string_view t = util::utf8::trim(removed);
  const std::string_view key = util::utf8::trim(t.substr(0, t.find('=')));
  std::uint64_t index = 0;
  constexpr std::string_view kRemote = "remote";
  if (key.size() <= kRemote.size() || !util::text_case::iequals_ascii(key.substr(0, kRemote.size()), kRemote)) return;
  const std::string_view digits = key.substr(kRemote.size());
  if (std::from_chars(digits.data(), digits.data() + digits.size(), index).ptr != digits.data() + digits.size()) return;
  bool inside = false;
  for (std::string& line : lines) {
    const std::string_view lt = util::utf8::trim(line);
    if (lt.starts_with('[') && lt.ends_with(']')) {
      inside = util::text_case::iequals_ascii(lt, "[remotes]");
      continue;
    }
    const auto eq = lt.find('=');
    if (!inside || eq == std::string_view::npos || !util::text_case::iequals_ascii(util::utf8::trim(lt.substr(0, eq)), "size")) {
      continue;
    }
    if (util::utf8::trim(lt.substr(eq + 1)) == std::to_string(index + 1)) line = fmt::format("size={}", index);
    return;
  }
}

Result<UndoOne> undo_remote_remove(const plan::RemoteRemove& r, const model::Install& install) {
  if (r.previous && breaks_line(*r.previous)) return left_alone_for_good(unsafe_text("previous"));
  const fs::path path = install.resource_dir / "reapack.ini";
  std::string text;
  if (auto content = read(path); content && util::utf8::is_valid(*content)) text = std::move(*content);
  if (ini::reapack_remote_line_in(text, r.name) == r.previous) return kReverted;
  TextLines ini = cut_lines(ini::SharedText{text, false});
  const std::string_view written = util::utf8::trim_end(r.written);
  auto it = std::find_if(ini.lines.begin(), ini.lines.end(), [&](const std::string& line) {
    const std::string_view trimmed = util::utf8::trim(line);
    const auto eq = trimmed.find('=');
    if (eq == std::string_view::npos) return false;
    const std::string_view value = trimmed.substr(eq + 1);
    return value.substr(0, value.find('|')) == r.name && util::utf8::trim_end(line) == written;
  });
  if (it == ini.lines.end()) return kLeftAlone;
  if (r.previous) {
    *it = *r.previous;
  } else {
    const std::string removed = std::move(*it);
    ini.lines.erase(it);
    lower_remote_count(ini.lines, removed);
  }
  if (auto saved = registry::write_atomic(path, join_lines(ini.lines, ini.eol)); !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  return kReverted;
}

// The program folder of the installation, when `dir` names it.
std::optional<fs::path> checked_program_dir(const model::Install& install, std::string_view dir) {
  const fs::path own = install.program_dir ? *install.program_dir : paths::default_program_dir(install.platform);
  if (model::path_text(own) == dir) return own;
  if (paths::plain_components(manager::canonical(own)) == paths::plain_components(manager::canonical(fs::path(dir)))) {
    return own;
  }
  return std::nullopt;
}

// The program-folder snapshot a record may name: the one of its own run.
Result<fs::path> checked_snapshot(std::string_view backup, const model::Install& install,
                                  std::string_view journal_id) {
  fs::path snapshot = run_backup_dir(install, journal_id) / "program";
  if (model::path_text(snapshot) != backup) return std::unexpected(unsafe_path(backup));
  return snapshot;
}

Result<UndoOne> undo_program_dir_diff(const plan::ProgramDirDiff& r, const model::Install& install,
                                      std::string_view journal_id) {
  auto snapshot = checked_snapshot(r.backup, install, journal_id);
  if (!snapshot) return left_alone_for_good(snapshot.error());
  const auto dir = checked_program_dir(install, r.dir);
  if (!dir) return left_alone_for_good(unsafe_path(r.dir));
  auto left = restore_program_diff(*dir, *snapshot, r.restored, r.created, r.removed, r.polluted);
  if (!left) return std::unexpected(std::move(left.error()));
  if (left->empty()) return kReverted;
  return UndoOne{UndoOutcome::LeftAlone, std::move(*left), {}};
}

// A program folder swapped for a new installation while its previous one
// waits in <dir>.lvkw-old: the previous one comes back. A folder that still
// matches its snapshot was never changed; a portable or protected folder is
// never swapped, so only a folder of a standard installation is replaced.
Result<UndoOne> undo_program_dir_restore(const plan::ProgramDirRestore& r, const model::Install& install,
                                         std::string_view journal_id) {
  auto snapshot = checked_snapshot(r.backup, install, journal_id);
  if (!snapshot) return left_alone_for_good(snapshot.error());
  const auto own = checked_program_dir(install, r.dir);
  if (!own) return left_alone_for_good(unsafe_path(r.dir));
  const auto dir = reaper_install::usable_target(*own);
  if (!dir) return left_alone_for_good(unsafe_path(r.dir));
  if (auto diff = program_dir_diff(*dir, *snapshot, program_skip(*dir, *snapshot)); diff && *diff == ProgramDiff{}) {
    return kReverted;
  }
  if (install.kind == model::InstallKind::Portable || reaper_install::is_protected_dir(*dir)) return kLeftAlone;
  const fs::path old = reaper_install::sibling_suffixed(*dir);
  if (!reaper_install::regular_file(old / "reaper")) return kLeftAlone;
  std::error_code ec;
  fs::remove_all(*dir, ec);  // links inside are removed, never followed
  if (ec) return std::unexpected(Error::io(*dir, ec));
  if (::rename(old.c_str(), dir->c_str()) != 0) return std::unexpected(Error::io_errno(*dir, errno));
  return kReverted;
}

bool same_entry(const std::optional<Json>& a, const std::optional<Json>& b) {
  if (!a || !b) return !a && !b;
  return util::json::sorted(*a) == util::json::sorted(*b);
}

Result<UndoOne> undo_state_restore(const plan::StateRestore& r, PendingWrites& pending) {
  auto held = pending.state();
  if (!held) return std::unexpected(std::move(held.error()));
  RunState& state = **held;
  const auto it = state.find(r.component_id);
  const std::optional<Json> now = it == state.end() ? std::nullopt : std::optional<Json>(it->second);
  if (same_entry(now, r.previous)) return kReverted;
  if (r.previous) {
    state[r.component_id] = *r.previous;
  } else {
    state.erase(r.component_id);
  }
  pending.state_changed();
  return kReverted;
}

// What the journal itself rules out.
Result<void> refusal(const plan::Journal& journal, const model::Install& install) {
  if (journal.undone) return std::unexpected(Error::other("journal already undone"));
  if (journal.backup_pruned) return std::unexpected(Error::unsupported("backup of this change was pruned"));
  if (!journal.trusted || !journal_file(install.resource_dir, journal.id)) {
    return std::unexpected(Error::unsupported("journal id does not match its file"));
  }
  return {};
}

// What the installation rules out; asked while the run lock is held, so that
// no run can end in between.
Result<void> install_refusal(const plan::Journal& journal, const model::Install& install) {
  if (install.program_dir) {
    const auto running = detect::reaper_running(*install.program_dir);
    if (running.found) return std::unexpected(Error::reaper_running(fmt::format("pid {}", running.pid)));
  }
  const auto journals = list_journals(install);
  const plan::Journal* offered = undoable_journal(journals);
  const bool listed = std::any_of(journals.begin(), journals.end(),
                                  [&](const plan::Journal& j) { return j.trusted && j.id == journal.id; });
  // With none offered, a journal that changed something is held back by a
  // newer one that can no longer be undone; an empty one changes nothing.
  const bool blocked = offered ? offered->id != journal.id : !journal.applied.empty();
  if (listed && blocked) return std::unexpected(Error::unsupported("only the most recent change can be undone"));
  return {};
}

// The targets of file records whose present state differs from what the
// run left; only the newest record of each target is looked at.
std::set<std::string> changed_targets(const plan::Journal& journal, const model::Install& install) {
  std::set<std::string> seen;
  std::set<std::string> changed;
  for (auto it = journal.applied.rbegin(); it != journal.applied.rend(); ++it) {
    if (const auto* d = it->undo.as<plan::DeleteNew>()) {
      if (!seen.insert(d->target).second) continue;
      auto target = target_path(install, d->target);
      // A target that no longer resolves stays as the run left it.
      if (!target) {
        changed.insert(d->target);
        continue;
      }
      const auto now = file_sha(*target);
      if (now && *now != d->installed_sha256) changed.insert(d->target);
    } else if (const auto* r = it->undo.as<plan::RestoreBackup>()) {
      if (!seen.insert(r->target).second) continue;
      auto target = target_path(install, r->target);
      auto backup = checked_backup(*r, install, journal.id);
      if (!target || !backup) {
        changed.insert(r->target);
        continue;
      }
      if (holds_backup(*target, *backup)) continue;
      const bool differs = r->installed_sha256 ? file_sha(*target) != r->installed_sha256 : !lstat_absent(*target);
      if (differs) changed.insert(r->target);
    }
  }
  return changed;
}

// The files a state record lists, by their targets.
std::vector<std::string> state_paths(const plan::AppliedStep& applied) {
  std::vector<std::string> out;
  if (const auto* rec = applied.step.as<plan::StateRecord>()) {
    for (const auto& [target, hash] : rec->files) out.push_back(target);
  } else if (applied.step.as<plan::StateRemove>()) {
    const auto* restore = applied.undo.as<plan::StateRestore>();
    if (!restore || !restore->previous || !restore->previous->is_object()) return out;
    const auto files = restore->previous->find("files");
    if (files == restore->previous->end() || !files->is_array()) return out;
    for (const Json& pair : *files) {
      if (pair.is_array() && !pair.empty() && pair[0].is_string()) out.push_back(pair[0].get<std::string>());
    }
  }
  return out;
}

// The target of the script an action-list step names: scripts are named
// from the resource folder's Scripts folder.
std::string script_target(std::string_view script) { return fmt::format("Scripts/{}", script); }

// The targets of the files a record of a component's action list or
// registry entry belongs with: the script an action line runs, the files an
// entry lists before or after the step.
std::vector<std::string> registration_paths(const plan::AppliedStep& applied) {
  std::vector<std::string> out;
  if (const auto* add = applied.step.as<plan::KbScriptAdd>(); add && applied.undo.as<plan::KbRemoveLine>()) {
    out.push_back(script_target(add->script));
  } else if (const auto* rm = applied.step.as<plan::KbScriptRemove>(); rm && applied.undo.as<plan::KbRestoreLine>()) {
    out.push_back(script_target(rm->script));
  } else if (const auto* reg = applied.undo.as<plan::RegistryRestore>()) {
    for (const auto* spec : {&reg->previous, &reg->written}) {
      if (!*spec) continue;
      for (const plan::RegSpecFile& f : (*spec)->files) out.push_back(f.path);
    }
  }
  return out;
}

// Whether the record is held back with a file of its component that changed
// since the run, or was left alone: a component's state, action lines and
// registry entry stay as one unit with its files, so a script the user keeps
// stays reachable and owned.
bool held_with_changed_file(const plan::AppliedStep& applied, const std::set<std::string>& changed) {
  if (changed.empty()) return false;
  const bool state_step = applied.undo.as<plan::StateRestore>() &&
                          (applied.step.as<plan::StateRecord>() || applied.step.as<plan::StateRemove>());
  const auto paths = state_step ? state_paths(applied) : registration_paths(applied);
  return std::any_of(paths.begin(), paths.end(), [&](const std::string& path) { return changed.contains(path); });
}

const std::string* file_target(const plan::UndoInfo& undo) {
  if (const auto* d = undo.as<plan::DeleteNew>()) return &d->target;
  if (const auto* r = undo.as<plan::RestoreBackup>()) return &r->target;
  return nullptr;
}

}  // namespace

Json to_json(const UndoReport& report) {
  Json out = Json::object();
  if (report.cancelled) out["cancelled"] = true;
  out["reverted"] = report.reverted;
  out["skipped"] = report.skipped;
  return out;
}

Result<UndoOne> undo_one(const plan::UndoInfo& record, const model::Install& install, std::string_view journal_id,
                         PendingWrites* pending) {
  if (!pending) {
    // A record on its own: what it changes is written before it returns.
    PendingWrites own(install);
    auto one = undo_one(record, install, journal_id, &own);
    auto flushed = own.flush();
    if (one && !flushed) return std::unexpected(std::move(flushed.error()));
    return one;
  }
  return std::visit(
      [&](const auto& r) -> Result<UndoOne> {
        using K = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<K, plan::UndoNone>) return kReverted;
        if constexpr (std::is_same_v<K, plan::DeleteNew>) return undo_delete_new(r, install);
        if constexpr (std::is_same_v<K, plan::RestoreBackup>) return undo_restore_backup(r, install, journal_id);
        if constexpr (std::is_same_v<K, plan::IniRestore>) return undo_ini_restore(r, install, *pending);
        if constexpr (std::is_same_v<K, plan::KbRemoveLine>) return undo_kb_remove_line(r, install, *pending);
        if constexpr (std::is_same_v<K, plan::KbRestoreLine>) return undo_kb_restore_line(r, install, *pending);
        if constexpr (std::is_same_v<K, plan::RegistryRestore>) return undo_registry_restore(r, install, *pending);
        if constexpr (std::is_same_v<K, plan::RemoteRemove>) return undo_remote_remove(r, install);
        if constexpr (std::is_same_v<K, plan::ProgramDirRestore>) {
          return undo_program_dir_restore(r, install, journal_id);
        }
        if constexpr (std::is_same_v<K, plan::ProgramDirDiff>) return undo_program_dir_diff(r, install, journal_id);
        if constexpr (std::is_same_v<K, plan::StateRestore>) return undo_state_restore(r, *pending);
      },
      record.data);
}

namespace {

// Whether reverting `record` reads or writes, some other way, a file the
// batch holds: then the batch is written first.
bool touches_held(const plan::UndoInfo& record, const model::Install& install, const PendingWrites& pending) {
  if (pending.empty()) return false;
  // A program folder may be the resource folder of a portable installation.
  if (record.as<plan::ProgramDirDiff>() || record.as<plan::ProgramDirRestore>()) return true;
  const std::string* target = file_target(record);
  if (!target) return false;
  const auto path = target_path(install, *target);
  return path && pending.holds(*path);
}

}  // namespace

Result<UndoReport> undo(plan::Journal& journal, const model::Install& install, const UndoProgressFn& progress,
                        const std::atomic<bool>* cancel) {
  if (auto refused = refusal(journal, install); !refused) return std::unexpected(std::move(refused.error()));
  // Held until the undo ends: one change at a time, never through a link.
  const auto work = WorkDirs::open(install.resource_dir, MissingRoots::Leave);
  if (!work) return std::unexpected(work.error());
  if (auto refused = install_refusal(journal, install); !refused) return std::unexpected(std::move(refused.error()));

  std::set<std::string> changed = changed_targets(journal, install);
  UndoReport report;
  bool failed = false;
  PendingWrites pending(install);
  const std::size_t total = journal.applied.size();
  std::size_t handled = 0;
  for (auto it = journal.applied.rbegin(); it != journal.applied.rend(); ++it) {
    if (cancel != nullptr && cancel->load()) {
      report.cancelled = true;
      break;
    }
    const std::string step_label = label(it->step);
    const bool held = held_with_changed_file(*it, changed);
    if (!held && touches_held(it->undo, install, pending)) {
      if (auto flushed = pending.flush(); !flushed) {
        report.skipped.push_back(flushed.error().message());
        failed = true;
      }
    }
    if (held) {
      report.skipped.push_back(step_label);
    } else if (auto one = undo_one(it->undo, install, journal.id, &pending); !one) {
      report.skipped.push_back(step_label + ": " + one.error().message());
      failed = true;
    } else if (one->outcome == UndoOutcome::Reverted) {
      ++report.reverted;
    } else {
      for (const std::string& rel : one->left) {
        report.skipped.push_back(it->undo.as<plan::ProgramDirDiff>()->dir + "/" + rel);
      }
      report.skipped.push_back(one->refused.empty() ? step_label : step_label + ": " + one->refused);
      if (const std::string* target = file_target(it->undo)) changed.insert(*target);
    }
    if (progress) progress(++handled, total);
  }
  // What the records changed in the held files, written before the journal
  // may say so; a file that cannot be written keeps the journal undoable.
  if (auto flushed = pending.flush(); !flushed) {
    report.skipped.push_back(flushed.error().message());
    failed = true;
  }

  journal.undone = !failed && !report.cancelled;
  if (auto written = write_journal(install.resource_dir, journal); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return report;
}

}  // namespace lvkw_core::exec
