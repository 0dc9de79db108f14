/*
 * Picks the newest release of a component and turns the interface's view records into JSON. Each
 * view type has a constant table pairing JSON keys with struct members, and its to_json overload
 * hands the record and that table to write_record, so the tables alone decide which members go out
 * and under which key. Nothing here keeps state, and the calls need no order.
 */
#include "core/model.hpp"

#include "core/util/json_record.hpp"
#include "core/util/utf8.hpp"

namespace lvkw_core::model {

// Scans the whole list, so `releases` need not be sorted. Null when the list is empty or holds
// only pre-releases that were not asked for. With 1.0, 2.0 (pre) and 1.5 it gives 1.5, or 2.0 with
// include_pre. Changing `releases` can leave the pointer dangling.
const Release* Component::latest(bool include_pre) const {
  const Release* best = nullptr;
  for (const Release& r : releases) {
    // Skipped before the comparison, so a higher pre-release cannot displace a stable one.
    if (r.pre && !include_pre) continue;
    // >= so that of two equal versions the later one wins.
    if (!best || r.version >= best->version) best = &r;
  }
  return best;
}

namespace {

namespace json = util::json;

// A member added to the struct stays out of the JSON until it gets an entry here. The compiler
// checks the member names but not the key texts, which the interface reads.
constexpr auto kComponentRowFields = json::fields(
    json::required("id", &ComponentRow::id), json::required("name", &ComponentRow::name),
    json::required("kind", &ComponentRow::kind), json::optional("category", &ComponentRow::category),
    json::optional("group", &ComponentRow::group), json::optional("groupTitle", &ComponentRow::group_title),
    json::optional("description", &ComponentRow::description), json::optional("installed", &ComponentRow::installed),
    json::optional("online", &ComponentRow::online), json::required("status", &ComponentRow::status),
    json::required("pinned", &ComponentRow::pinned), json::required("essential", &ComponentRow::essential),
    json::required("lumivester", &ComponentRow::lumivester), json::optional("owner", &ComponentRow::owner),
    json::optional("changelog", &ComponentRow::changelog), json::optional("time", &ComponentRow::time),
    json::required("targets", &ComponentRow::targets), json::optional("sourceHost", &ComponentRow::source_host),
    json::optional("homepage", &ComponentRow::homepage), json::required("requires", &ComponentRow::requires_),
    json::required("missingFiles", &ComponentRow::missing_files),
    json::required("thirdParty", &ComponentRow::third_party));

// Both folders are already text here, unlike the paths in Install.
constexpr auto kInstallViewFields = json::fields(
    json::required("id", &InstallView::id), json::required("label", &InstallView::label),
    json::required("kind", &InstallView::kind), json::required("platform", &InstallView::platform),
    json::optional("programDir", &InstallView::program_dir), json::required("resourceDir", &InstallView::resource_dir),
    json::required("missing", &InstallView::missing), json::required("running", &InstallView::running),
    json::optional("reaperVersion", &InstallView::reaper_version), json::required("updates", &InstallView::updates));

constexpr auto kCountsFields = json::fields(
    json::required("upToDate", &Counts::up_to_date), json::required("updates", &Counts::updates),
    json::required("notInstalled", &Counts::not_installed), json::required("unknown", &Counts::unknown),
    json::required("total", &Counts::total));

constexpr auto kSourceInfoFields = json::fields(
    json::required("id", &SourceInfo::id), json::required("name", &SourceInfo::name),
    json::required("url", &SourceInfo::url), json::optional("fetchedAt", &SourceInfo::fetched_at),
    json::required("ok", &SourceInfo::ok), json::optional("error", &SourceInfo::error),
    json::required("fromCache", &SourceInfo::from_cache));

// All but `health`, a plain number, nest the records of the tables above.
constexpr auto kOverviewFields = json::fields(
    json::required("install", &Overview::install), json::required("reaper", &Overview::reaper),
    json::required("components", &Overview::components), json::required("counts", &Overview::counts),
    json::required("health", &Overview::health), json::required("sources", &Overview::sources));

}  // namespace

Json to_json(const ComponentRow& row) { return json::write_record(row, kComponentRowFields); }
Json to_json(const InstallView& view) { return json::write_record(view, kInstallViewFields); }
Json to_json(const Counts& counts) { return json::write_record(counts, kCountsFields); }
Json to_json(const SourceInfo& info) { return json::write_record(info, kSourceInfoFields); }
Json to_json(const Overview& overview) { return json::write_record(overview, kOverviewFields); }

// One-way: different invalid bytes can give the same text, so never open a file by it.
std::string path_text(const std::filesystem::path& p) { return util::utf8::lossy(p.native()); }

}  // namespace lvkw_core::model
