#include "core/backup/records.hpp"

#include "core/util/json_record.hpp"

namespace lvkw_core::backup {
namespace {

namespace json = util::json;

constexpr auto kManifestFields = json::fields(
    json::required("format", &Manifest::format), json::required("created", &Manifest::created),
    json::required("kind", &Manifest::kind), json::required("label", &Manifest::label),
    json::required("installId", &Manifest::install_id), json::required("source", &Manifest::source),
    json::required("files", &Manifest::files), json::required("bytes", &Manifest::bytes),
    json::defaulted("skipped", &Manifest::skipped));

constexpr auto kKnownFields = json::fields(json::required("size", &Known::size),
                                           json::required("sha256", &Known::sha256));

constexpr auto kBackupInfoFields = json::fields(
    json::required("id", &BackupInfo::id), json::required("created", &BackupInfo::created),
    json::required("size", &BackupInfo::size), json::required("kind", &BackupInfo::kind),
    json::required("label", &BackupInfo::label), json::required("files", &BackupInfo::files),
    json::required("bytes", &BackupInfo::bytes), json::required("skipped", &BackupInfo::skipped),
    json::required("verified", &BackupInfo::verified));

constexpr auto kRestoreReportFields =
    json::fields(json::required("restored", &RestoreReport::restored), json::required("failed", &RestoreReport::failed),
                 json::required("safety", &RestoreReport::safety));

}  // namespace

JResult<Manifest> Manifest::from_json(const Json& value) { return json::read_record<Manifest>(value, kManifestFields); }
Json to_json(const Manifest& m) { return json::write_record(m, kManifestFields); }

JResult<Known> Known::from_json(const Json& value) { return json::read_record<Known>(value, kKnownFields); }
Json to_json(const Known& k) { return json::write_record(k, kKnownFields); }

Json to_json(const BackupInfo& i) { return json::write_record(i, kBackupInfoFields); }
Json to_json(const RestoreReport& r) { return json::write_record(r, kRestoreReportFields); }

}  // namespace lvkw_core::backup
