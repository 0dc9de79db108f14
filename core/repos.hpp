// Repositories: the ReaPack index repositories the catalog reads packages
// from. The list is never stored; it is computed on demand (effective_repos)
// from the two built-in repositories, the remotes ReaPack lists in each
// installation's "reapack.ini", and the user's own repositories with their
// on/off overrides and approved download hosts as kept in "repos.json" (the
// record store reads and writes that file; this module owns its record and
// JSON form). A repository is known by an id derived from a canonical form of
// its index address, so one index reached through differently written
// addresses is listed once.
//
// Every function here is free of shared state and may run on any thread.
#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/build_config.hpp"
#include "core/error.hpp"
#include "core/model.hpp"
#include "core/plan/plan.hpp"
#include "core/registry/default_remotes.hpp"
#include "core/util/json.hpp"

namespace lvkw_core::repos {

using util::json::JResult;
using util::json::Json;

// A repository the user added.
struct UserRepo {
  std::string name;
  std::string url;  // the index address as the user gave it

  // Both keys required; other keys ignored.
  static JResult<UserRepo> from_json(const Json& v);
  friend bool operator==(const UserRepo&, const UserRepo&) = default;
};

// The content of "repos.json". Every key may be missing (empty); a null, a
// repeated record key or a wrong type makes the whole record unreadable.
struct RepoSettings {
  std::vector<UserRepo> user;              // "user", in the order added
  std::map<std::string, bool> overrides;   // "overrides", by repository id
  std::vector<std::string> approved_hosts; // "approvedHosts"

  static JResult<RepoSettings> from_json(const Json& v);
  friend bool operator==(const RepoSettings&, const RepoSettings&) = default;
};

// Keys "name", "url".
Json to_json(const UserRepo& repo);
// Keys "user", "overrides" (sorted by id), "approvedHosts".
Json to_json(const RepoSettings& settings);

// ---- the effective list ------------------------------------------------------

// Where an entry of the effective list comes from. Values are the positions of
// their JSON texts: never reorder.
enum class RepoOrigin { Builtin, Reapack, User };

// One repository of the effective list; built only by effective_repos.
struct Repo {
  std::string id;    // repo_id(url)
  std::string name;  // as its source gives it; names need not be unique
  std::string url;   // the index address exactly as its source gives it
  std::string host;  // lower case; empty when the address has none
  bool enabled = true;
  RepoOrigin origin = RepoOrigin::User;
  bool removable = false;  // exactly for origin User

  friend bool operator==(const Repo&, const Repo&) = default;
};

// Keys "id", "name", "url", "host", "enabled", "origin", "removable".
Json to_json(const Repo& repo);

// One remote of an installation's reapack.ini (memory only).
struct RemoteEntry {
  std::string name;  // trimmed, not empty
  std::string url;   // trimmed, starts with "https://"
  bool enabled = true;

  friend bool operator==(const RemoteEntry&, const RemoteEntry&) = default;
};

struct BuiltinRepo {
  std::string_view name;
  std::string_view url;
};

inline constexpr std::string_view kLumivesterRepoName = "Lumivester ReaScripts";
inline constexpr std::string_view kReaTeamExtensionsName = "ReaTeam Extensions";

// The built-in repositories, in list order. The catalog reads the same two
// addresses as fixed sources.
inline constexpr std::array<BuiltinRepo, 2> kBuiltinRepos{{
    {kLumivesterRepoName, build_config::kMakerIndexUrl},
    {kReaTeamExtensionsName, registry::kReaTeamExtensionsUrl},
}};

// The comparison form of an index address: trimmed, trailing "/" removed,
// ASCII letters lower-cased, an "https://" or "http://" scheme removed, and
// both file forms of the code-hosting service (web ".../raw/..." and raw
// host, with or without "refs/heads") folded to "gh/owner/repo/branch/path".
// Never fails.
std::string canonical_url(std::string_view address);

// "repo-" + the first 12 hex digits of SHA-256 over canonical_url(address).
std::string repo_id(std::string_view address);

// The built-ins, then every installation's remotes (in the given order), then
// the user's repositories; the first entry of each id wins. Overrides switch
// ReaPack remotes and user repositories, never built-ins. Never fails.
std::vector<Repo> effective_repos(const std::vector<std::vector<RemoteEntry>>& remotes_per_install,
                                  const RepoSettings& settings);

// The remotes of a reapack.ini text, ordered by their "remoteN" number
// (stable). Malformed lines are skipped, and so are rows numbered at or
// above the remotes section's size line (all rows when it has none), as
// ReaPack skips them. Never fails.
std::vector<RemoteEntry> parse_reapack_remotes(std::string_view text);

// The remotes of `resource_dir`/reapack.ini; none when nothing or no regular
// file is there. A file there that cannot be opened or read in full (no
// descriptor left, an I/O error) fails with Io naming it.
Result<std::vector<RemoteEntry>> read_reapack_remotes(const std::filesystem::path& resource_dir);

// Whether the installation's reapack.ini lists `address` (enabled or not),
// compared by canonical form. Fails as read_reapack_remotes does.
Result<bool> reapack_has(const std::filesystem::path& resource_dir, std::string_view address);

// The one-step plan that makes the installation's ReaPack list `repo`.
// Refused when ReaPack is not set up there (Unsupported), when it already
// lists the address or another repository of that name (Other), when
// the name or address cannot go into reapack.ini (Registry), or when the
// file is there but cannot be read (Io). Writes nothing.
Result<plan::Plan> plan_add_to_reapack(const model::Install& install, const Repo& repo);

}  // namespace lvkw_core::repos

template <>
struct lvkw_core::util::json::EnumTexts<lvkw_core::repos::RepoOrigin> {
  static constexpr std::array<std::string_view, 3> texts{"builtin", "reapack", "user"};
};
