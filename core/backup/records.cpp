#include "core/backup/records.hpp"

namespace lvkw_core::backup {

JResult<Manifest> Manifest::from_json(const Json& value) {
  util::json::RecordReader r(value);
  Manifest m;
  m.format = r.required<std::uint32_t>("format");
  m.created = r.required<std::string>("created");
  m.kind = r.required<std::string>("kind");
  m.label = r.required<std::string>("label");
  m.install_id = r.required<std::string>("installId");
  m.source = r.required<std::string>("source");
  m.files = r.required<std::uint64_t>("files");
  m.bytes = r.required<std::uint64_t>("bytes");
  m.skipped = r.or_default<std::uint64_t>("skipped", 0);
  return r.finish(std::move(m));
}

Json to_json(const Manifest& m) {
  Json out = Json::object();
  out["format"] = m.format;
  out["created"] = m.created;
  out["kind"] = m.kind;
  out["label"] = m.label;
  out["installId"] = m.install_id;
  out["source"] = m.source;
  out["files"] = m.files;
  out["bytes"] = m.bytes;
  out["skipped"] = m.skipped;
  return out;
}

JResult<Known> Known::from_json(const Json& value) {
  util::json::RecordReader r(value);
  Known k;
  k.size = r.required<std::uint64_t>("size");
  k.sha256 = r.required<std::string>("sha256");
  return r.finish(std::move(k));
}

Json to_json(const Known& k) {
  Json out = Json::object();
  out["size"] = k.size;
  out["sha256"] = k.sha256;
  return out;
}

Json to_json(const BackupInfo& i) {
  Json out = Json::object();
  out["id"] = i.id;
  out["created"] = i.created;
  out["size"] = i.size;
  out["kind"] = i.kind;
  out["label"] = i.label;
  out["files"] = i.files;
  out["bytes"] = i.bytes;
  out["skipped"] = i.skipped;
  out["verified"] = i.verified;
  return out;
}

Json to_json(const RestoreReport& r) {
  Json out = Json::object();
  out["restored"] = r.restored;
  out["failed"] = util::json::json_array(r.failed);
  out["safety"] = to_json(r.safety);
  return out;
}

}  // namespace lvkw_core::backup
