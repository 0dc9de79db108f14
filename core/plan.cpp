#include "core/plan.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "core/util/url.hpp"

namespace lvkw_core::plan {

using util::json::JsonError;
using util::json::RecordReader;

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

JResult<RegSpec> RegSpec::from_json(const Json& value) {
  if (!value.is_object()) return std::unexpected(util::json::invalid_type(value, "struct RegSpec"));
  RecordReader r(value);
  RegSpec s;
  s.remote = r.required<std::string>("remote");
  s.category = r.required<std::string>("category");
  s.package = r.required<std::string>("package");
  s.desc = r.required<std::string>("desc");
  s.kind = r.required<std::int64_t>("kind");
  s.version = r.required<std::string>("version");
  s.author = r.required<std::string>("author");
  s.flags = r.required<std::int64_t>("flags");
  s.files = r.required<std::vector<RegSpecFile>>("files");
  return r.finish(std::move(s));
}

Json to_json(const RegSpec& spec) {
  Json files = Json::array();
  for (const RegSpecFile& f : spec.files) files.push_back(Json::array({f.path, f.main, f.type}));
  Json j = Json::object();
  j["remote"] = spec.remote;
  j["category"] = spec.category;
  j["package"] = spec.package;
  j["desc"] = spec.desc;
  j["kind"] = spec.kind;
  j["version"] = spec.version;
  j["author"] = spec.author;
  j["flags"] = spec.flags;
  j["files"] = std::move(files);
  return j;
}

std::string to_pretty(const RegSpec& spec, std::size_t indent) {
  return indent_lines(util::json::pretty(to_json(spec)), indent);
}


// ---- steps -----------------------------------------------------------------

namespace {

Json optional_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
Json optional_json(const std::optional<std::uint64_t>& v) { return v ? Json(*v) : Json(nullptr); }

void put_members(Json& j, const Download& s) {
  j["url"] = s.url;
  j["sha256"] = optional_json(s.sha256);
  j["stage"] = s.stage;
  j["size_hint"] = optional_json(s.size_hint);
}
void put_members(Json& j, const Extract& s) {
  j["stage"] = s.stage;
  j["into"] = s.into;
}
void put_members(Json& j, const RunReaperInstaller& s) {
  j["stage"] = s.stage;
  j["portable"] = s.portable;
  j["target_dir"] = s.target_dir;
  j["reversible"] = s.reversible;
}
void put_members(Json& j, const BackupProgramDir& s) { j["dir"] = s.dir; }
void put_members(Json& j, const PlaceFile& s) {
  j["stage"] = s.stage;
  j["target"] = s.target;
  j["sha256"] = s.sha256;
}
void put_members(Json& j, const RemoveFile& s) { j["target"] = s.target; }
void put_members(Json& j, const IniSet& s) {
  j["file"] = s.file;
  j["section"] = s.section;
  j["key"] = s.key;
  j["value"] = s.value;
}
void put_members(Json& j, const KbScriptAdd& s) {
  j["section_id"] = s.section_id;
  j["script"] = s.script;
  j["command_id"] = s.command_id;
}
void put_members(Json& j, const KbScriptRemove& s) {
  j["section_id"] = s.section_id;
  j["script"] = s.script;
}
void put_members(Json& j, const RegistryUpsert& s) { j["entry"] = to_json(s.entry); }
void put_members(Json& j, const RegistryRemove& s) {
  j["remote"] = s.remote;
  j["category"] = s.category;
  j["package"] = s.package;
}
void put_members(Json& j, const ReapackRemote& s) {
  j["name"] = s.name;
  j["url"] = s.url;
}
void put_members(Json& j, const StateRecord& s) {
  j["component_id"] = s.component_id;
  j["version"] = s.version;
  Json files = Json::array();
  for (const auto& [target, hash] : s.files) files.push_back(Json::array({target, hash}));
  j["files"] = std::move(files);
}
void put_members(Json& j, const StateRemove& s) { j["component_id"] = s.component_id; }

StepData read_members(std::size_t index, RecordReader& r) {
  using Files = std::vector<std::pair<std::string, std::string>>;
  switch (index) {
    case 0: {
      Download s;
      s.url = r.required<std::string>("url");
      s.sha256 = r.optional<std::string>("sha256");
      s.stage = r.required<std::string>("stage");
      s.size_hint = r.optional<std::uint64_t>("size_hint");
      return s;
    }
    case 1: {
      Extract s;
      s.stage = r.required<std::string>("stage");
      s.into = r.required<std::string>("into");
      return s;
    }
    case 2: {
      RunReaperInstaller s;
      s.stage = r.required<std::string>("stage");
      s.portable = r.required<bool>("portable");
      s.target_dir = r.required<std::string>("target_dir");
      s.reversible = r.required<bool>("reversible");
      return s;
    }
    case 3: return BackupProgramDir{r.required<std::string>("dir")};
    case 4: {
      PlaceFile s;
      s.stage = r.required<std::string>("stage");
      s.target = r.required<std::string>("target");
      s.sha256 = r.required<std::string>("sha256");
      return s;
    }
    case 5: return RemoveFile{r.required<std::string>("target")};
    case 6: {
      IniSet s;
      s.file = r.required<std::string>("file");
      s.section = r.required<std::string>("section");
      s.key = r.required<std::string>("key");
      s.value = r.required<std::string>("value");
      return s;
    }
    case 7: {
      KbScriptAdd s;
      s.section_id = r.required<std::uint32_t>("section_id");
      s.script = r.required<std::string>("script");
      s.command_id = r.required<std::string>("command_id");
      return s;
    }
    case 8: {
      KbScriptRemove s;
      s.section_id = r.required<std::uint32_t>("section_id");
      s.script = r.required<std::string>("script");
      return s;
    }
    case 9: return RegistryUpsert{r.required<RegSpec>("entry")};
    case 10: {
      RegistryRemove s;
      s.remote = r.required<std::string>("remote");
      s.category = r.required<std::string>("category");
      s.package = r.required<std::string>("package");
      return s;
    }
    case 11: {
      ReapackRemote s;
      s.name = r.required<std::string>("name");
      s.url = r.required<std::string>("url");
      return s;
    }
    case 12: {
      StateRecord s;
      s.component_id = r.required<std::string>("component_id");
      s.version = r.required<std::string>("version");
      s.files = r.required<Files>("files");
      return s;
    }
    default: return StateRemove{r.required<std::string>("component_id")};
  }
}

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
  StepData data = read_members(static_cast<std::size_t>(it - kStepOps.begin()), r);
  return r.finish(Step(std::move(data)));
}

Json to_json(const Step& step) {
  Json j = Json::object();
  j["op"] = std::string(step.op());
  std::visit([&j](const auto& kind) { put_members(j, kind); }, step.data);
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
