// Undo records and journals: what one run changed in an installation and how
// to take each change back. A journal is written after every journalled step
// of a run and replayed, newest record first, by the undo of that run.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "core/plan/plan.hpp"

namespace lvkw_core::plan {

using TextPairs = std::vector<std::pair<std::string, std::string>>;

// ---- undo records ------------------------------------------------------------
// Paths named `target` and `file` are the step's own texts, relative to the
// resource folder; `backup` and `dir` are full paths as text.

// Nothing to take back.
struct UndoNone {
  friend bool operator==(const UndoNone&, const UndoNone&) = default;
};
// A place_file wrote a file where there was none, creating the innermost
// `new_parent_dirs` folders of its target on the way. Stored only when not
// zero, so records without folders keep their old form.
struct DeleteNew {
  std::string target;
  std::string installed_sha256;
  std::uint32_t new_parent_dirs = 0;
  friend bool operator==(const DeleteNew&, const DeleteNew&) = default;
};
// A place_file replaced or a remove_file deleted a file, copied first to `backup`.
struct RestoreBackup {
  std::string target;
  std::string backup;
  std::optional<std::string> installed_sha256;  // none after a remove_file
  friend bool operator==(const RestoreBackup&, const RestoreBackup&) = default;
};
// An ini_set changed one value. The last two fields are stored only when
// set, so records that need neither keep their old form:
// - `read_back`: what the key reads as after the write where that is not
//   `written` (a Latin-1 file shows the UTF-8 bytes of a character it cannot
//   hold as two or three characters; white space at the end of a value is
//   not read back);
// - `latin1`: the file was Latin-1 but the bytes written read as UTF-8 (the
//   edit took out its last byte that UTF-8 refuses); undo reads it as
//   Latin-1 all the same, so `previous` goes back in the file's encoding.
struct IniRestore {
  std::string file;
  std::string section;
  std::string key;
  std::optional<std::string> previous;  // none: the key was absent
  std::string written;
  std::optional<std::string> read_back{};
  bool latin1 = false;
  friend bool operator==(const IniRestore&, const IniRestore&) = default;
};
// A kb_script_add appended this action line (without its line end).
struct KbRemoveLine {
  std::string line;
  friend bool operator==(const KbRemoveLine&, const KbRemoveLine&) = default;
};
// A kb_script_remove deleted these lines, in file order.
struct KbRestoreLine {
  std::vector<std::string> lines;
  friend bool operator==(const KbRestoreLine&, const KbRestoreLine&) = default;
};
// A registry_upsert or registry_remove changed one registry entry.
struct RegistryRestore {
  std::optional<RegSpec> previous;
  std::optional<RegSpec> written;
  friend bool operator==(const RegistryRestore&, const RegistryRestore&) = default;
};
// A reapack_remote added or changed the settings line of repository `name`.
struct RemoteRemove {
  std::string name;
  std::optional<std::string> previous;  // none: it was not listed
  std::string written;                  // empty: no line found afterwards
  friend bool operator==(const RemoteRemove&, const RemoteRemove&) = default;
};
// Journalled by a reversible REAPER installer before it runs, with the
// program folder `dir` and its snapshot `backup`: while a swap is under way
// the previous folder waits in <dir>.lvkw-old and undo brings it back.
// `entries` carry nothing yet.
struct ProgramDirRestore {
  std::string dir;
  std::string backup;
  TextPairs entries;
  friend bool operator==(const ProgramDirRestore&, const ProgramDirRestore&) = default;
};
// A reversible REAPER installer changed the program folder `dir` after its
// snapshot `backup` was taken. Paths are relative to `dir`; hashes are empty
// where reading the file failed.
struct ProgramDirDiff {
  std::string dir;
  std::string backup;
  TextPairs restored;  // (path, hash as the installer left it), snapshot intact
  TextPairs created;   // (path, hash of the new file)
  std::vector<std::string> removed;   // deleted, snapshot intact
  std::vector<std::string> polluted;  // changed or deleted, snapshot not intact
  friend bool operator==(const ProgramDirDiff&, const ProgramDirDiff&) = default;
};
// A state_record or state_remove changed one entry of the run state.
struct StateRestore {
  std::string component_id;
  std::optional<Json> previous;  // none: there was no entry
  friend bool operator==(const StateRestore&, const StateRestore&) = default;
};

// The alternatives' order is the order of the kind names: journals depend on it.
using UndoData = std::variant<UndoNone, DeleteNew, RestoreBackup, IniRestore, KbRemoveLine, KbRestoreLine,
                              RegistryRestore, RemoteRemove, ProgramDirRestore, ProgramDirDiff, StateRestore>;

inline constexpr std::array<std::string_view, 11> kUndoKinds{
    "none",          "delete_new",       "restore_backup",      "ini_restore",      "kb_remove_line", "kb_restore_line",
    "registry_restore", "remote_remove", "program_dir_restore", "program_dir_diff", "state_restore"};

struct UndoInfo {
  UndoData data;

  UndoInfo() = default;
  template <class Kind>
    requires std::is_constructible_v<UndoData, Kind&&> && (!std::is_same_v<std::remove_cvref_t<Kind>, UndoInfo>)
  UndoInfo(Kind&& kind) : data(std::forward<Kind>(kind)) {}  // NOLINT: implicit on purpose

  // The kind's JSON name.
  std::string_view kind() const { return kUndoKinds[data.index()]; }

  template <class Kind>
  const Kind* as() const {
    return std::get_if<Kind>(&data);
  }

  friend bool operator==(const UndoInfo&, const UndoInfo&) = default;

  // "undo" exactly once, anywhere; `none` ignores every other key; unknown
  // keys are ignored; any key given twice refuses the record; null only for
  // optional fields. A state_restore whose `previous` is null reads as none.
  static JResult<UndoInfo> from_json(const Json& value);
};

// "undo" first, then every field in declared order: none as null, empty lists
// as []. A state_restore's `previous` is written with its keys in byte order.
Json to_json(const UndoInfo& undo);

// ---- journals ----------------------------------------------------------------

// One applied step and what reverts it.
struct AppliedStep {
  Step step;
  UndoInfo undo;

  friend bool operator==(const AppliedStep&, const AppliedStep&) = default;

  // Both keys required, other keys ignored, a key given twice refused.
  static JResult<AppliedStep> from_json(const Json& value);
};

Json to_json(const AppliedStep& applied);

// The record of one run. The field order is the key order of the file.
struct Journal {
  std::string id;  // the run id, also the file's name without ".json"
  std::string time;
  std::string install_id;
  std::string title;
  std::vector<AppliedStep> applied;
  bool complete = false;
  bool undone = false;
  bool backup_pruned = false;
  // In memory only, never read or written: the file was found under its own
  // name (the id is a run id and the file is "<id>.json"). The listing sets
  // it; only such a journal may be undone or rewritten.
  bool trusted = false;

  friend bool operator==(const Journal&, const Journal&) = default;

  // `complete` and `backup_pruned` default to false; every other field is
  // required; null is refused everywhere; other keys are ignored.
  static JResult<Journal> from_json(const Json& value);
};

Json to_json(const Journal& journal);

// The journal file's bytes: pretty JSON without a final line feed. Never
// fails: text that is not valid UTF-8 is written with U+FFFD in its place.
std::string journal_to_text(const Journal& journal);

// One JSON object, white space around it and nothing else. Fails with
// Error::parse("journal", ...).
Result<Journal> journal_from_text(std::string_view text);

}  // namespace lvkw_core::plan
