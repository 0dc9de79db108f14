// The executor's run state: "state.json" in the application folder of an
// installation's resource folder records, per component id, what plans
// installed outside ReaPack ({"files": [[path, sha256], ...], "time",
// "version"}).
//
// This module owns the on-disk names of the run state file, the run folders
// and the journal files; the application folder's name is paths'. The
// executor itself lives in core/exec/.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/model.hpp"
#include "core/paths.hpp"
#include "core/util/json.hpp"

namespace lvkw_core::exec {

// The folder inside a resource folder where the executor keeps its files.
using paths::kAppDirName;
inline constexpr std::string_view kStateFileName = "state.json";
inline constexpr std::string_view kJournalDirName = "journal";
// Per run, inside the application folder: "stage/<run id>" holds downloads
// and unpacked archives during the run, "backup/<run id>" the copies undo
// needs.
inline constexpr std::string_view kStageDirName = "stage";
inline constexpr std::string_view kBackupDirName = "backup";
// In the application folder: the file a run or an undo holds an exclusive
// flock on, so that one change at a time reaches the installation.
inline constexpr std::string_view kLockFileName = "run.lock";

// Component id -> the entry exactly as stored, in byte order of the ids. The
// entries' shapes are not checked here: readers check what they use, and a
// save writes every entry back as it was.
using RunState = std::map<std::string, util::json::Json>;

// <resource folder>/LV-Kestrelwarden
std::filesystem::path app_dir(const std::filesystem::path& resource_dir);

// <resource folder>/LV-Kestrelwarden/state.json
std::filesystem::path state_path(const std::filesystem::path& resource_dir);

// A run id: "YYYYMMDD-HHMMSS-mmm-pppp-ss", 27 ASCII characters, the last two
// groups lower-case hexadecimal. Ids of this fixed width sort by start time.
bool is_run_id(std::string_view text);

// <resource folder>/LV-Kestrelwarden/journal/<id>.json, only for a run id:
// none for any other text, so that no name read from a file can point a
// journal write elsewhere. The only place a journal's path is made.
std::optional<std::filesystem::path> journal_file(const std::filesystem::path& resource_dir, std::string_view id);

// <resource folder>/LV-Kestrelwarden/journal/<id>.log, only for a run id: the
// records a run appends one line at a time until its journal is written
// whole. The name never reads as a journal's own ("<id>.json").
std::optional<std::filesystem::path> journal_log_file(const std::filesystem::path& resource_dir, std::string_view id);

// The run state of the installation, leniently: a missing file, anything
// that is not a regular file, text that is not one JSON value (trailing text
// included) or a value that is not an object gives the empty map. Of a key
// written twice the later value counts. A file that is there but cannot be
// opened or read in full fails with Io naming it. Never writes, never moves
// anything.
Result<RunState> load_state(const model::Install& install);

}  // namespace lvkw_core::exec
