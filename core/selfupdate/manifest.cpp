#include "core/selfupdate/manifest.hpp"

#include "core/util/json_record.hpp"
#include "core/util/text_case.hpp"

namespace lvkw_core::selfupdate {
namespace json = util::json;

namespace {

constexpr auto kManifestFileFields = json::fields(
    json::required("name", &ManifestFile::name), json::defaulted("label", &ManifestFile::label),
    json::required("bytes", &ManifestFile::bytes), json::required("sha256", &ManifestFile::sha256),
    json::required("url", &ManifestFile::url));

constexpr auto kManifestFields =
    json::fields(json::required("version", &Manifest::version), json::required("files", &Manifest::files));

constexpr auto kUpdateInfoFields = json::fields(
    json::required("current", &UpdateInfo::current), json::required("latest", &UpdateInfo::latest),
    json::required("available", &UpdateInfo::available), json::required("kind", &UpdateInfo::kind),
    json::required("kindLabel", &UpdateInfo::kind_label), json::required("portable", &UpdateInfo::portable),
    json::required("strategy", &UpdateInfo::strategy), json::optional("file", &UpdateInfo::file),
    json::required("pending", &UpdateInfo::pending));

}  // namespace

JResult<ManifestFile> ManifestFile::from_json(const Json& value) {
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, "struct ManifestFile"));
  return json::read_record<ManifestFile>(value, kManifestFileFields);
}

JResult<Manifest> Manifest::from_json(const Json& value) {
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, "struct Manifest"));
  return json::read_record<Manifest>(value, kManifestFields);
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

Json to_json(const ManifestFile& file) { return json::write_record(file, kManifestFileFields); }
Json to_json(const UpdateInfo& info) { return json::write_record(info, kUpdateInfoFields); }

}  // namespace lvkw_core::selfupdate
