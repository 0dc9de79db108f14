#include "core/plan/plan.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "core/util/json_record.hpp"
#include "core/util/url.hpp"

namespace lvkw_core::plan {

using util::json::JsonError;
using util::json::RecordReader;
namespace json = util::json;

namespace {

// Shifts every line after the first by `indent` spaces. JSON strings escape
// their line feeds, so every raw one starts a new line.
std::string indent_lines(const std::string& text, std::size_t indent) {
  if (indent == 0) return text;
  const std::string pad(indent, ' ');
  std::string out;
  out.reserve(text.size() + text.size() / 8 * indent);
  for (char c : text) {
    out.push_back(c);
    if (c == '\n') out += pad;
  }
  return out;
}

}  // namespace

// ---- registry entries --------------------------------------------------------

JResult<RegSpecFile> RegSpecFile::from_json(const Json& v) {
  if (!v.is_array()) return std::unexpected(util::json::invalid_type(v, "a tuple of size 3"));
  if (v.size() != 3) {
    return std::unexpected(JsonError{fmt::format("invalid length {}, expected a tuple of size 3", v.size())});
  }
  auto path = util::json::decode<std::string>(v[0]);
  if (!path) return std::unexpected(std::move(path.error()));
  auto main = util::json::decode<std::int64_t>(v[1]);
  if (!main) return std::unexpected(std::move(main.error()));
  auto type = util::json::decode<std::int64_t>(v[2]);
  if (!type) return std::unexpected(std::move(type.error()));
  return RegSpecFile{std::move(*path), *main, *type};
}

namespace {

constexpr auto kRegSpecFields = json::fields(
    json::required("remote", &RegSpec::remote), json::required("category", &RegSpec::category),
    json::required("package", &RegSpec::package), json::required("desc", &RegSpec::desc),
    json::required("kind", &RegSpec::kind), json::required("version", &RegSpec::version),
    json::required("author", &RegSpec::author), json::required("flags", &RegSpec::flags),
    json::required("files", &RegSpec::files));

}  // namespace

Json to_json(const RegSpecFile& file) { return Json::array({file.path, file.main, file.type}); }

JResult<RegSpec> RegSpec::from_json(const Json& value) {
  if (!value.is_object()) return std::unexpected(util::json::invalid_type(value, "struct RegSpec"));
  return json::read_record<RegSpec>(value, kRegSpecFields);
}

Json to_json(const RegSpec& spec) { return json::write_record(spec, kRegSpecFields); }

std::string to_pretty(const RegSpec& spec, std::size_t indent) {
  return indent_lines(util::json::pretty(to_json(spec)), indent);
}


// ---- steps -----------------------------------------------------------------

namespace {

// One table per kind, in the order of the step variant.
constexpr auto kStepFields = std::tuple{
    json::fields(json::required("url", &Download::url), json::optional("sha256", &Download::sha256),
                 json::required("stage", &Download::stage), json::optional("size_hint", &Download::size_hint)),
    json::fields(json::required("stage", &Extract::stage), json::required("into", &Extract::into)),
    json::fields(json::required("stage", &RunReaperInstaller::stage),
                 json::required("portable", &RunReaperInstaller::portable),
                 json::required("target_dir", &RunReaperInstaller::target_dir),
                 json::required("reversible", &RunReaperInstaller::reversible)),
    json::fields(json::required("dir", &BackupProgramDir::dir)),
    json::fields(json::required("stage", &PlaceFile::stage), json::required("target", &PlaceFile::target),
                 json::required("sha256", &PlaceFile::sha256)),
    json::fields(json::required("target", &RemoveFile::target)),
    json::fields(json::required("file", &IniSet::file), json::required("section", &IniSet::section),
                 json::required("key", &IniSet::key), json::required("value", &IniSet::value)),
    json::fields(json::required("section_id", &KbScriptAdd::section_id),
                 json::required("script", &KbScriptAdd::script),
                 json::required("command_id", &KbScriptAdd::command_id)),
    json::fields(json::required("section_id", &KbScriptRemove::section_id),
                 json::required("script", &KbScriptRemove::script)),
    json::fields(json::required("entry", &RegistryUpsert::entry)),
    json::fields(json::required("remote", &RegistryRemove::remote),
                 json::required("category", &RegistryRemove::category),
                 json::required("package", &RegistryRemove::package)),
    json::fields(json::required("name", &ReapackRemote::name), json::required("url", &ReapackRemote::url)),
    json::fields(json::required("component_id", &StateRecord::component_id),
                 json::required("version", &StateRecord::version), json::required("files", &StateRecord::files)),
    json::fields(json::required("component_id", &StateRemove::component_id)),
};
static_assert(std::tuple_size_v<decltype(kStepFields)> == std::variant_size_v<StepData>);

}  // namespace

bool Step::is_staging() const {
  return std::holds_alternative<Download>(data) || std::holds_alternative<Extract>(data);
}

JResult<Step> Step::from_json(const Json& value) {
  RecordReader r(value);
  const auto op = r.required<std::string>("op");
  if (!r.ok()) return std::unexpected(*r.error());
  const auto it = std::find(kStepOps.begin(), kStepOps.end(), op);
  if (it == kStepOps.end()) return std::unexpected(util::json::unknown_variant(op, kStepOps.data(), kStepOps.size()));
  StepData data = json::read_alternative<StepData>(static_cast<std::size_t>(it - kStepOps.begin()), r, kStepFields);
  return r.finish(Step(std::move(data)));
}

Json to_json(const Step& step) {
  Json j = Json::object();
  j["op"] = std::string(step.op());
  json::write_alternative(j, step.data, kStepFields);
  return j;
}

std::string to_pretty(const Step& step, std::size_t indent) {
  return indent_lines(util::json::pretty(to_json(step)), indent);
}

// ---- plans -------------------------------------------------------------------

Plan::Plan(std::string install_id_, std::string title_)
    : install_id(std::move(install_id_)), title(std::move(title_)) {}

void Plan::finalize() {
  std::stable_partition(steps.begin(), steps.end(), [](const Step& s) { return s.is_staging(); });

  hosts.clear();
  download_bytes = 0;
  for (const Step& step : steps) {
    const Download* d = step.as<Download>();
    if (!d) continue;
    // Size hints come from outside: a total past 2^64 stays at the top.
    const std::uint64_t size = d->size_hint.value_or(0);
    download_bytes = size > std::numeric_limits<std::uint64_t>::max() - download_bytes
                         ? std::numeric_limits<std::uint64_t>::max()
                         : download_bytes + size;
    // An empty host ("file:///...") is listed as it is: no allow-list holds
    // it, so the plan shows as blocked instead of failing when it runs.
    auto url = util::url::parse(d->url);
    if (url && url->host) hosts.push_back(url->host->text);
  }
  std::sort(hosts.begin(), hosts.end());
  hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());

  const bool irreversible = std::any_of(steps.begin(), steps.end(), [](const Step& s) {
    const auto* installer = s.as<RunReaperInstaller>();
    return installer && !installer->reversible;
  });
  const bool warned = std::any_of(warnings.begin(), warnings.end(),
                                  [](const Warning& w) { return w.kind == WarningKind::NotReversible; });
  if (irreversible && !warned) {
    warnings.push_back(Warning{WarningKind::NotReversible, "reaper", std::string(kNotReversibleMessage)});
  }
}

}  // namespace lvkw_core::plan
