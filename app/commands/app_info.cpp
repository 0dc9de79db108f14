/*
 * Gathers folder paths, build constants and the install kind into one JSON object. Both folders
 * are resolved first, so a failure there returns before the install kind is looked up or the
 * object is begun.
 */
#include "app/commands/app_info.hpp"

#include "core/build_config.hpp"
#include "core/model.hpp"
#include "core/net/policy.hpp"
#include "core/paths.hpp"
#include "core/selfupdate/kind.hpp"

namespace lvkw_app {

namespace model = lvkw_core::model;
namespace selfupdate = lvkw_core::selfupdate;
using json::Json;

ApiResult<Json> app_info(Context& ctx, const Args&) {
  auto data_dir = lvkw_core::paths::manager_data_dir();
  if (!data_dir) return std::unexpected(ApiError::from(data_dir.error()));
  auto cache_dir = lvkw_core::paths::manager_cache_dir();
  if (!cache_dir) return std::unexpected(ApiError::from(cache_dir.error()));
  const selfupdate::InstallKind kind = ctx.services.current_kind().kind;

  Json hosts = Json::array();
  // The loop variable is only a view, so each host is copied into a string the JSON array can own.
  for (std::string_view host : lvkw_core::net::ALLOWED_HOSTS) hosts.push_back(std::string(host));

  // Written in byte order of the keys: the object has no record type.
  Json info = Json::object();
  // The list is moved into the object here and must not be read afterwards. A new key goes in at
  // its sorted place, not at the end.
  info["allowedHosts"] = std::move(hosts);
  info["cacheDir"] = model::path_text(*cache_dir);
  info["dataDir"] = model::path_text(*data_dir);
  info["installKind"] = json::to_json(kind);
  info["installKindLabel"] = std::string(selfupdate::label(kind));
  info["platform"] = json::to_json(model::kHostPlatform);
  info["portable"] = selfupdate::portable(kind);
  info["version"] = std::string(lvkw_core::build_config::kAppVersion);
  return info;
}

}  // namespace lvkw_app
