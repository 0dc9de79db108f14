#include "core/settings.hpp"

#include "core/manager.hpp"

namespace lvkw_core::manager {

using util::json::RecordReader;

namespace {
constexpr std::string_view kSettingsFile = "settings.json";
}

JResult<Settings> Settings::from_json(const Json& v) {
  const Settings d = default_();
  RecordReader r(v);
  Settings out;
  out.channel = r.or_default("channel", d.channel);
  out.check_on_start = r.or_default("checkOnStart", d.check_on_start);
  out.offline = r.or_default("offline", d.offline);
  out.proxy = r.or_default("proxy", d.proxy);
  out.tooltips = r.or_default("tooltips", d.tooltips);
  out.keep_backups = r.or_default("keepBackups", d.keep_backups);
  out.default_portable_dir = r.or_default("defaultPortableDir", d.default_portable_dir);
  out.reduced_motion = r.or_default("reducedMotion", d.reduced_motion);
  out.update_mode = r.or_default("updateMode", d.update_mode);
  out.backup_dir = r.or_default("backupDir", d.backup_dir);
  return r.finish(std::move(out));
}

Json to_json(const Settings& s) {
  Json j = Json::object();
  j["channel"] = s.channel;
  j["checkOnStart"] = s.check_on_start;
  j["offline"] = s.offline;
  j["proxy"] = s.proxy;
  j["tooltips"] = s.tooltips;
  j["keepBackups"] = s.keep_backups;
  j["defaultPortableDir"] = s.default_portable_dir;
  j["reducedMotion"] = s.reduced_motion;
  j["updateMode"] = s.update_mode;
  j["backupDir"] = s.backup_dir;
  return j;
}

Settings Store::settings() const { return load_json<Settings>(kSettingsFile).value_or(Settings::default_()); }

Result<void> Store::set_settings(const Settings& settings) const { return save_json(kSettingsFile, settings); }

}  // namespace lvkw_core::manager
