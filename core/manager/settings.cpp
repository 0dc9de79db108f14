/*
 * Reads and writes the user's settings through one field table that pairs each JSON key with its
 * member for both directions. A member left out of the table would be neither saved nor loaded.
 * The two Store operations hand whole Settings values to the store's shared JSON functions.
 */
#include "core/manager/settings.hpp"

#include "core/manager/store.hpp"
#include "core/util/json_record.hpp"

namespace lvkw_core::manager {

namespace json = util::json;

namespace {
constexpr std::string_view kSettingsFile = "settings.json";

constexpr auto kSettingsFields = json::fields(
    json::defaulted("channel", &Settings::channel), json::defaulted("checkOnStart", &Settings::check_on_start),
    json::defaulted("offline", &Settings::offline), json::defaulted("proxy", &Settings::proxy),
    json::defaulted("tooltips", &Settings::tooltips), json::defaulted("keepBackups", &Settings::keep_backups),
    json::defaulted("defaultPortableDir", &Settings::default_portable_dir),
    json::defaulted("reducedMotion", &Settings::reduced_motion), json::defaulted("updateMode", &Settings::update_mode),
    json::defaulted("backupDir", &Settings::backup_dir));

}  // namespace

// A missing key keeps the default.
JResult<Settings> Settings::from_json(const Json& v) {
  return json::read_record<Settings>(v, kSettingsFields, Settings::default_());
}

Json to_json(const Settings& s) { return json::write_record(s, kSettingsFields); }

// Falls back to the defaults as a whole when nothing usable was loaded, so callers have no error
// to handle.
Settings Store::settings() const { return load_json<Settings>(kSettingsFile).value_or(Settings::default_()); }

Result<void> Store::set_settings(const Settings& settings) const { return save_json(kSettingsFile, settings); }

}  // namespace lvkw_core::manager
