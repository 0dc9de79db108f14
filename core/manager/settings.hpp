// The user's settings as kept in "settings.json": ten fields, each with a
// default. The store gives the texts no meaning; their readers interpret
// them (and trim the proxy and the backup folder themselves).
#pragma once

#include <cstdint>
#include <string>

#include "core/util/json.hpp"

namespace lvkw_core::manager {

using util::json::JResult;
using util::json::Json;

struct Settings {
  std::string channel = "stable";       // "channel": exactly "pre" lets pre-releases count
  bool check_on_start = true;           // "checkOnStart"
  bool offline = false;                 // "offline"
  std::string proxy;                    // "proxy": empty means the environment's proxy
  bool tooltips = true;                 // "tooltips"
  std::uint32_t keep_backups = 10;      // "keepBackups"
  std::string default_portable_dir;     // "defaultPortableDir"
  std::string reduced_motion = "system";  // "reducedMotion"
  std::string update_mode = "notify";   // "updateMode"
  std::string backup_dir;               // "backupDir": empty means the default folder

  static Settings default_() { return Settings{}; }

  // A missing key takes its default; other keys are ignored; a repeated key,
  // a null or a wrong type (fractions and out-of-range counts included)
  // refuses the whole object.
  static JResult<Settings> from_json(const Json& v);
  friend bool operator==(const Settings&, const Settings&) = default;
};

// All ten keys, always, in their fixed order.
Json to_json(const Settings& settings);

// Pre-releases count as online releases exactly on the channel "pre".
inline bool allows_prereleases(const Settings& settings) { return settings.channel == "pre"; }

}  // namespace lvkw_core::manager
