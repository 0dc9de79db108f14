// The plan model: what a change to an installation will do, as plain data
// that travels from the planner through the interface into journals.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/util/json.hpp"

namespace lvkw_core::plan {

using util::json::Json;
using util::json::JResult;

// ---- registry entries --------------------------------------------------------

// One file of a ReaPack registry entry.
struct RegSpecFile {
  std::string path;       // relative to the resource folder, '/' separators
  std::int64_t main = 0;  // action-list section mask; 0 when the file is no action
  std::int64_t type = 0;  // the file's own type code

  friend bool operator==(const RegSpecFile&, const RegSpecFile&) = default;

  // JSON form: the array [path, main, type].
  static JResult<RegSpecFile> from_json(const Json& value);
};

Json to_json(const RegSpecFile& file);

// One ReaPack registry entry with its files, keyed in the registry by
// (remote, category, package); it has no row id. The field order is the key
// order of its JSON form.
struct RegSpec {
  std::string remote;
  std::string category;  // empty when the package has none
  std::string package;
  std::string desc;
  std::int64_t kind = 0;  // ReaPack's package type code; the registry's "type"
  std::string version;
  std::string author;  // empty when the release names none
  std::int64_t flags = 0;
  std::vector<RegSpecFile> files;

  friend bool operator==(const RegSpec&, const RegSpec&) = default;

  // Every one of the nine keys is required; other keys are ignored. A file is
  // a three-element array [path, main, type].
  static JResult<RegSpec> from_json(const Json& value);
};

Json to_json(const RegSpec& spec);

// The pretty JSON text of `spec` for a document being written at an
// indentation of `indent` spaces: the first line carries no indentation (the
// caller has placed it), every further line is shifted by `indent`.
std::string to_pretty(const RegSpec& spec, std::size_t indent = 0);


// ---- steps -----------------------------------------------------------------
// A step is plain data; the executor resolves every name it holds (stage
// names, targets, configuration files) against the installation and the run.

struct Download {
  std::string url;
  std::optional<std::string> sha256;  // none: the content is taken unchecked
  std::string stage;
  std::optional<std::uint64_t> size_hint;
  friend bool operator==(const Download&, const Download&) = default;
};
struct Extract {
  std::string stage;
  std::string into;
  friend bool operator==(const Extract&, const Extract&) = default;
};
struct RunReaperInstaller {
  std::string stage;
  bool portable = false;
  std::string target_dir;
  bool reversible = false;
  friend bool operator==(const RunReaperInstaller&, const RunReaperInstaller&) = default;
};
struct BackupProgramDir {
  std::string dir;
  friend bool operator==(const BackupProgramDir&, const BackupProgramDir&) = default;
};
struct PlaceFile {
  std::string stage;
  std::string target;
  std::string sha256;  // empty: placed without a check
  friend bool operator==(const PlaceFile&, const PlaceFile&) = default;
};
struct RemoveFile {
  std::string target;
  friend bool operator==(const RemoveFile&, const RemoveFile&) = default;
};
struct IniSet {
  std::string file;
  std::string section;
  std::string key;
  std::string value;
  friend bool operator==(const IniSet&, const IniSet&) = default;
};
struct KbScriptAdd {
  std::uint32_t section_id = 0;
  std::string script;
  std::string command_id;
  friend bool operator==(const KbScriptAdd&, const KbScriptAdd&) = default;
};
struct KbScriptRemove {
  std::uint32_t section_id = 0;
  std::string script;
  friend bool operator==(const KbScriptRemove&, const KbScriptRemove&) = default;
};
struct RegistryUpsert {
  RegSpec entry;
  friend bool operator==(const RegistryUpsert&, const RegistryUpsert&) = default;
};
struct RegistryRemove {
  std::string remote;
  std::string category;
  std::string package;
  friend bool operator==(const RegistryRemove&, const RegistryRemove&) = default;
};
struct ReapackRemote {
  std::string name;
  std::string url;
  friend bool operator==(const ReapackRemote&, const ReapackRemote&) = default;
};
struct StateRecord {
  std::string component_id;
  std::string version;
  std::vector<std::pair<std::string, std::string>> files;  // (target, hash or "")
  friend bool operator==(const StateRecord&, const StateRecord&) = default;
};
struct StateRemove {
  std::string component_id;
  friend bool operator==(const StateRemove&, const StateRemove&) = default;
};

// The alternatives' order is the order of the "op" names: journals depend on it.
using StepData = std::variant<Download, Extract, RunReaperInstaller, BackupProgramDir, PlaceFile, RemoveFile, IniSet,
                              KbScriptAdd, KbScriptRemove, RegistryUpsert, RegistryRemove, ReapackRemote, StateRecord,
                              StateRemove>;

inline constexpr std::array<std::string_view, 14> kStepOps{
    "download",         "extract",         "run_reaper_installer", "backup_program_dir", "place_file",
    "remove_file",      "ini_set",         "kb_script_add",        "kb_script_remove",   "registry_upsert",
    "registry_remove",  "reapack_remote",  "state_record",         "state_remove"};

struct Step {
  StepData data;

  Step() = default;
  template <class Kind>
    requires std::is_constructible_v<StepData, Kind&&> && (!std::is_same_v<std::remove_cvref_t<Kind>, Step>)
  Step(Kind&& kind) : data(std::forward<Kind>(kind)) {}  // NOLINT: implicit on purpose

  // download and extract: they fetch or unpack and change nothing.
  bool is_staging() const;
  // The kind's JSON name.
  std::string_view op() const { return kStepOps[data.index()]; }

  template <class Kind>
  const Kind* as() const {
    return std::get_if<Kind>(&data);
  }

  friend bool operator==(const Step&, const Step&) = default;

  // "op" may stand anywhere; unknown members are ignored; a missing required
  // member or any member given twice refuses the step.
  static JResult<Step> from_json(const Json& value);
};

// "op" first, then every member in declared order; absent optionals as null.
Json to_json(const Step& step);
// Pretty text at an indentation of `indent` spaces (the first line unindented).
std::string to_pretty(const Step& step, std::size_t indent = 0);

// ---- warnings ----------------------------------------------------------------

enum class WarningKind {
  NotReversible,
  AddedDependency,
  ForeignOwner,
  UnknownVersion,
  NoChecksum,
  NeedsElevation,
  ActionsPending,
  PinnedSkipped,
  DependentInstalled,
  RequiresSkipped,
  WorkspaceSkipped,
};

struct Warning {
  WarningKind kind = WarningKind::NotReversible;
  std::optional<std::string> component_id;
  std::string message;
  friend bool operator==(const Warning&, const Warning&) = default;
};

inline constexpr std::string_view kNotReversibleMessage =
    "The REAPER program update cannot be undone here; Undo only restores settings and packages.";

// ---- plans -------------------------------------------------------------------

// One reviewable change to one installation. Plans are never stored: the
// interface sees a view of them and journals keep the title and the steps.
struct Plan {
  std::string install_id;
  std::string title;
  std::vector<std::string> components;
  std::vector<Step> steps;
  std::vector<Warning> warnings;
  std::vector<std::string> hosts;  // written by finalize only; "" for a download with an empty host
  std::uint64_t download_bytes = 0;  // written by finalize only; saturates at the u64 maximum

  Plan(std::string install_id, std::string title);

  // Staging steps first (each group keeps its order), hosts and size
  // recomputed from the download steps, and one not_reversible warning when
  // an irreversible installer step is present. Idempotent; never fails.
  void finalize();
};

}  // namespace lvkw_core::plan

template <>
struct lvkw_core::util::json::EnumTexts<lvkw_core::plan::WarningKind> {
  static constexpr std::array<std::string_view, 11> texts{
      "not_reversible", "added_dependency", "foreign_owner",       "unknown_version",  "no_checksum",
      "needs_elevation", "actions_pending", "pinned_skipped",      "dependent_installed", "requires_skipped",
      "workspace_skipped"};
};
