// Repositories: the user's own repositories, on/off overrides and approved
// download hosts as kept in "repos.json". The record store reads and writes
// the file; this module owns its record and JSON form.
#pragma once

#include <map>
#include <string>
#include <vector>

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

}  // namespace lvkw_core::repos
