// "update-state.json" in the application data folder: when the last check
// ran and which downloaded build waits to be applied. The file is written
// whole through a temporary file and a rename.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/util/json.hpp"

namespace lvkw_core::selfupdate {

// A downloaded and verified build not yet applied. Each field "" when absent.
struct Pending {
  std::string version;
  std::string name;
  std::string path;
  std::string sha256;

  static util::json::JResult<Pending> from_json(const util::json::Json& value);
  friend bool operator==(const Pending&, const Pending&) = default;
};

struct UpdateState {
  std::uint64_t last_check = 0;  // seconds since the Unix epoch
  std::optional<Pending> pending;

  // The state kept in `dir`; the default when the file is missing or
  // unreadable. Never fails and never writes.
  static UpdateState load(const std::filesystem::path& dir);
  // Writes the state into `dir`, creating the folder.
  static Result<void> save(const UpdateState& state, const std::filesystem::path& dir);

  static util::json::JResult<UpdateState> from_json(const util::json::Json& value);
  friend bool operator==(const UpdateState&, const UpdateState&) = default;
};

util::json::Json to_json(const Pending& pending);
util::json::Json to_json(const UpdateState& state);

// The download folder: "update" in the application cache folder. Fails only
// when paths::manager_cache_dir does.
Result<std::filesystem::path> update_dir();

// The file of a pending record, when the record can be trusted: its name
// passes safe_name and its path is exactly `dir` joined with that name, a
// regular file that is no link. Anyone who can write the state file could
// otherwise make us verify, run or delete any file; an untrusted record is
// dropped without touching its path.
std::optional<std::filesystem::path> pending_file(const Pending& pending, const std::filesystem::path& dir);

}  // namespace lvkw_core::selfupdate
