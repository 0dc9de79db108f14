// The shared files a run or an undo edits record after record (REAPER's
// action list and INI files, the run state, ReaPack's registry) held in
// memory and each written once, when the batch is flushed, instead of once
// per step: a plan of n steps then writes them in time and bytes that grow
// with n, not with its square.
//
// The rule that keeps this safe: a caller journals a record before it changes
// the copy held here, so nothing reaches the disk before its record is
// durable; a record whose change was never written undoes nothing. Flush
// before anything else reads or writes one of these files (holds() tells),
// and when the work ends or stops. A batch dropped without flushing writes
// nothing (the registry's open transaction is rolled back).
//
// Thread safety: one thread at a time.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "core/error.hpp"
#include "core/exec/action_list.hpp"
#include "core/exec/exec.hpp"
#include "core/exec/files.hpp"
#include "core/model.hpp"
#include "core/registry/registry.hpp"
#include "core/util/ini_text.hpp"

namespace lvkw_core::exec {

class PendingWrites {
 public:
  explicit PendingWrites(const model::Install& install) : install_(install) {}
  PendingWrites(const PendingWrites&) = delete;
  PendingWrites& operator=(const PendingWrites&) = delete;

  // The action list as lines, read on first use (a missing file has none).
  struct Kb {
    TextLines lines;
    bool dirty = false;
    // "<section> <command id>" of every action line; built when first asked.
    std::optional<std::unordered_set<std::string>> commands;
  };
  Result<Kb*> kb();
  // Whether the action list has an action of `section_id` with `command_id`.
  bool has_command(Kb& kb, std::uint32_t section_id, std::string_view command_id) const;
  static std::string command_key(std::uint32_t section_id, std::string_view command_id);

  // An INI file at a path inside the resource folder (target_path's result),
  // read on first use as read_shared_ini_enc reads it.
  struct Ini {
    util::ini_text::SharedText text;
    bool dirty = false;
  };
  Result<Ini*> ini(const std::filesystem::path& path);

  // The run state, read strictly on first use; set `state_dirty` after a change.
  Result<RunState*> state(const Clock& clock = system_clock_now);
  void state_changed() { state_dirty_ = true; }

  // The registry open for writing, its batch begun on first use.
  Result<registry::Registry*> registry();
  // The registry held open by registry(), if any: a reader must go through
  // it to see what the batch changed.
  registry::Registry* open_registry_if_any() { return registry_ ? &*registry_ : nullptr; }

  // Whether a copy of the file at `path` is held here.
  bool holds(const std::filesystem::path& path) const;
  // Whether anything is held.
  bool empty() const { return !kb_ && ini_.empty() && !state_ && !registry_; }

  // Writes every changed file whole and commits the registry, then lets go of
  // every copy (the next use reads again). Goes on past a failure and
  // returns the first one.
  Result<void> flush();

 private:
  // What the file at `path` is held as, written first when it is held in
  // another form.
  Result<void> settle(const std::filesystem::path& path);

  const model::Install& install_;
  std::optional<Kb> kb_;
  std::map<std::filesystem::path, Ini> ini_;
  std::optional<RunState> state_;
  bool state_dirty_ = false;
  std::optional<registry::Registry> registry_;
};

}  // namespace lvkw_core::exec
