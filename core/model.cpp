#include "core/model.hpp"

#include "core/util/utf8.hpp"

namespace lvkw_core::model {

using util::json::json_array;
using util::json::nullable;

const Release* Component::latest(bool include_pre) const {
  const Release* best = nullptr;
  for (const Release& r : releases) {
    if (r.pre && !include_pre) continue;
    // >= so that of two equal versions the later one wins.
    if (!best || r.version >= best->version) best = &r;
  }
  return best;
}

Json to_json(const ComponentRow& row) {
  Json j = Json::object();
  j["id"] = row.id;
  j["name"] = row.name;
  j["kind"] = util::json::to_json(row.kind);
  j["category"] = nullable(row.category);
  j["group"] = nullable(row.group);
  j["groupTitle"] = nullable(row.group_title);
  j["description"] = nullable(row.description);
  j["installed"] = nullable(row.installed);
  j["online"] = nullable(row.online);
  j["status"] = util::json::to_json(row.status);
  j["pinned"] = row.pinned;
  j["essential"] = row.essential;
  j["lumivester"] = row.lumivester;
  j["owner"] = nullable(row.owner);
  j["changelog"] = nullable(row.changelog);
  j["time"] = nullable(row.time);
  j["targets"] = json_array(row.targets);
  j["sourceHost"] = nullable(row.source_host);
  j["homepage"] = nullable(row.homepage);
  j["requires"] = json_array(row.requires_);
  j["missingFiles"] = row.missing_files;
  j["thirdParty"] = row.third_party;
  return j;
}

Json to_json(const InstallView& view) {
  Json j = Json::object();
  j["id"] = view.id;
  j["label"] = view.label;
  j["kind"] = util::json::to_json(view.kind);
  j["platform"] = util::json::to_json(view.platform);
  j["programDir"] = nullable(view.program_dir);
  j["resourceDir"] = view.resource_dir;
  j["missing"] = view.missing;
  j["running"] = view.running;
  j["reaperVersion"] = nullable(view.reaper_version);
  j["updates"] = view.updates;
  return j;
}

Json to_json(const Counts& counts) {
  Json j = Json::object();
  j["upToDate"] = counts.up_to_date;
  j["updates"] = counts.updates;
  j["notInstalled"] = counts.not_installed;
  j["unknown"] = counts.unknown;
  j["total"] = counts.total;
  return j;
}

Json to_json(const SourceInfo& info) {
  Json j = Json::object();
  j["id"] = info.id;
  j["name"] = info.name;
  j["url"] = info.url;
  j["fetchedAt"] = nullable(info.fetched_at);
  j["ok"] = info.ok;
  j["error"] = nullable(info.error);
  j["fromCache"] = info.from_cache;
  return j;
}

Json to_json(const Overview& overview) {
  Json j = Json::object();
  j["install"] = to_json(overview.install);
  j["reaper"] = to_json(overview.reaper);
  j["components"] = json_array(overview.components);
  j["counts"] = to_json(overview.counts);
  j["health"] = overview.health;
  j["sources"] = json_array(overview.sources);
  return j;
}

std::string path_text(const std::filesystem::path& p) { return util::utf8::lossy(p.native()); }

}  // namespace lvkw_core::model
