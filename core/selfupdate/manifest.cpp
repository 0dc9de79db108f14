#include "core/selfupdate/manifest.hpp"

#include "core/util/text_case.hpp"

namespace lvkw_core::selfupdate {
namespace json = util::json;

JResult<ManifestFile> ManifestFile::from_json(const Json& value) {
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, "struct ManifestFile"));
  json::RecordReader r(value);
  ManifestFile f;
  f.name = r.required<std::string>("name");
  f.label = r.or_default<std::string>("label", "");
  f.bytes = r.required<std::uint64_t>("bytes");
  f.sha256 = r.required<std::string>("sha256");
  f.url = r.required<std::string>("url");
  return r.finish(std::move(f));
}

JResult<Manifest> Manifest::from_json(const Json& value) {
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, "struct Manifest"));
  json::RecordReader r(value);
  Manifest m;
  m.version = r.required<std::string>("version");
  m.files = r.required<std::vector<ManifestFile>>("files");
  return r.finish(std::move(m));
}

Result<Manifest> read_manifest(std::string_view bytes) {
  auto m = json::read<Manifest>(bytes);
  if (!m) return std::unexpected(Error::parse("builds.json", m.error()));
  return std::move(*m);
}

bool safe_name(std::string_view name) {
  if (name.empty() || name.size() > 120 || name.front() == '.') return false;
  for (char c : name) {
    if (!util::text_case::is_ascii_alnum(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

Json to_json(const ManifestFile& file) {
  Json j = Json::object();
  j["name"] = file.name;
  j["label"] = file.label;
  j["bytes"] = file.bytes;
  j["sha256"] = file.sha256;
  j["url"] = file.url;
  return j;
}

Json to_json(const UpdateInfo& info) {
  Json j = Json::object();
  j["current"] = info.current;
  j["latest"] = info.latest;
  j["available"] = info.available;
  j["kind"] = json::to_json(info.kind);
  j["kindLabel"] = info.kind_label;
  j["portable"] = info.portable;
  j["strategy"] = json::to_json(info.strategy);
  j["file"] = info.file ? to_json(*info.file) : Json(nullptr);
  j["pending"] = info.pending;
  return j;
}

}  // namespace lvkw_core::selfupdate
