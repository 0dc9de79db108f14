#include "core/repos.hpp"

namespace lvkw_core::repos {

using util::json::RecordReader;

JResult<UserRepo> UserRepo::from_json(const Json& v) {
  RecordReader r(v);
  UserRepo out;
  out.name = r.required<std::string>("name");
  out.url = r.required<std::string>("url");
  return r.finish(std::move(out));
}

JResult<RepoSettings> RepoSettings::from_json(const Json& v) {
  RecordReader r(v);
  RepoSettings out;
  out.user = r.or_default<std::vector<UserRepo>>("user", {});
  out.overrides = r.or_default<std::map<std::string, bool>>("overrides", {});
  out.approved_hosts = r.or_default<std::vector<std::string>>("approvedHosts", {});
  return r.finish(std::move(out));
}

Json to_json(const UserRepo& repo) {
  Json j = Json::object();
  j["name"] = repo.name;
  j["url"] = repo.url;
  return j;
}

Json to_json(const RepoSettings& settings) {
  Json user = Json::array();
  for (const auto& repo : settings.user) user.push_back(to_json(repo));
  Json overrides = Json::object();
  for (const auto& [id, on] : settings.overrides) overrides[id] = on;  // std::map: byte order
  Json hosts = Json::array();
  for (const auto& host : settings.approved_hosts) hosts.push_back(host);
  Json j = Json::object();
  j["user"] = std::move(user);
  j["overrides"] = std::move(overrides);
  j["approvedHosts"] = std::move(hosts);
  return j;
}

}  // namespace lvkw_core::repos
