#include "core/plan/journal.hpp"

#include <algorithm>

namespace lvkw_core::plan {

using util::json::Null;
using util::json::RecordReader;

namespace {

Json optional_json(const std::optional<std::string>& v) { return util::json::nullable(v); }
Json optional_json(const std::optional<RegSpec>& v) { return v ? to_json(*v) : Json(nullptr); }

Json pairs_json(const TextPairs& pairs) {
  Json out = Json::array();
  for (const auto& [a, b] : pairs) out.push_back(Json::array({a, b}));
  return out;
}

void put_fields(Json&, const UndoNone&) {}
void put_fields(Json& j, const DeleteNew& u) {
  j["target"] = u.target;
  j["installed_sha256"] = u.installed_sha256;
  if (u.new_parent_dirs != 0) j["new_parent_dirs"] = u.new_parent_dirs;
}
void put_fields(Json& j, const RestoreBackup& u) {
  j["target"] = u.target;
  j["backup"] = u.backup;
  j["installed_sha256"] = optional_json(u.installed_sha256);
}
void put_fields(Json& j, const IniRestore& u) {
  j["file"] = u.file;
  j["section"] = u.section;
  j["key"] = u.key;
  j["previous"] = optional_json(u.previous);
  j["written"] = u.written;
  if (u.read_back) j["read_back"] = *u.read_back;
  if (u.latin1) j["latin1"] = true;
}
void put_fields(Json& j, const KbRemoveLine& u) { j["line"] = u.line; }
void put_fields(Json& j, const KbRestoreLine& u) { j["lines"] = util::json::json_array(u.lines); }
void put_fields(Json& j, const RegistryRestore& u) {
  j["previous"] = optional_json(u.previous);
  j["written"] = optional_json(u.written);
}
void put_fields(Json& j, const RemoteRemove& u) {
  j["name"] = u.name;
  j["previous"] = optional_json(u.previous);
  j["written"] = u.written;
}
void put_fields(Json& j, const ProgramDirRestore& u) {
  j["dir"] = u.dir;
  j["backup"] = u.backup;
  j["entries"] = pairs_json(u.entries);
}
void put_fields(Json& j, const ProgramDirDiff& u) {
  j["dir"] = u.dir;
  j["backup"] = u.backup;
  j["restored"] = pairs_json(u.restored);
  j["created"] = pairs_json(u.created);
  j["removed"] = util::json::json_array(u.removed);
  j["polluted"] = util::json::json_array(u.polluted);
}
void put_fields(Json& j, const StateRestore& u) {
  j["component_id"] = u.component_id;
  // The entry is written as the run state file keeps it: keys in byte order.
  j["previous"] = u.previous ? util::json::sorted(*u.previous) : Json(nullptr);
}

UndoData read_fields(std::size_t index, RecordReader& r) {
  using Texts = std::vector<std::string>;
  switch (index) {
    case 0: return UndoNone{};
    case 1: {
      DeleteNew u;
      u.target = r.required<std::string>("target");
      u.installed_sha256 = r.required<std::string>("installed_sha256");
      u.new_parent_dirs = r.or_default<std::uint32_t>("new_parent_dirs", 0);
      return u;
    }
    case 2: {
      RestoreBackup u;
      u.target = r.required<std::string>("target");
      u.backup = r.required<std::string>("backup");
      u.installed_sha256 = r.optional<std::string>("installed_sha256");
      return u;
    }
    case 3: {
      IniRestore u;
      u.file = r.required<std::string>("file");
      u.section = r.required<std::string>("section");
      u.key = r.required<std::string>("key");
      u.previous = r.optional<std::string>("previous");
      u.written = r.or_default<std::string>("written", "");
      u.read_back = r.optional<std::string>("read_back");
      u.latin1 = r.or_default<bool>("latin1", false);
      return u;
    }
    case 4: return KbRemoveLine{r.required<std::string>("line")};
    case 5: return KbRestoreLine{r.required<Texts>("lines")};
    case 6: {
      RegistryRestore u;
      u.previous = r.optional<RegSpec>("previous");
      u.written = r.optional<RegSpec>("written");
      return u;
    }
    case 7: {
      RemoteRemove u;
      u.name = r.required<std::string>("name");
      u.previous = r.optional<std::string>("previous");
      u.written = r.or_default<std::string>("written", "");
      return u;
    }
    case 8: {
      ProgramDirRestore u;
      u.dir = r.required<std::string>("dir");
      u.backup = r.required<std::string>("backup");
      u.entries = r.or_default<TextPairs>("entries", {});
      return u;
    }
    case 9: {
      ProgramDirDiff u;
      u.dir = r.required<std::string>("dir");
      u.backup = r.required<std::string>("backup");
      u.restored = r.or_default<TextPairs>("restored", {});
      u.created = r.or_default<TextPairs>("created", {});
      u.removed = r.or_default<Texts>("removed", {});
      u.polluted = r.or_default<Texts>("polluted", {});
      return u;
    }
    default: {
      StateRestore u;
      u.component_id = r.required<std::string>("component_id");
      // A previous entry that was itself null reads back as none.
      u.previous = r.optional<Json>("previous");
      return u;
    }
  }
}

}  // namespace

// ---- undo records ------------------------------------------------------------

JResult<UndoInfo> UndoInfo::from_json(const Json& value) {
  RecordReader r(value);
  const auto kind = r.required<std::string>("undo");
  if (!r.ok()) return std::unexpected(*r.error());
  const auto it = std::find(kUndoKinds.begin(), kUndoKinds.end(), kind);
  if (it == kUndoKinds.end()) {
    return std::unexpected(util::json::unknown_variant(kind, kUndoKinds.data(), kUndoKinds.size()));
  }
  UndoData data = read_fields(static_cast<std::size_t>(it - kUndoKinds.begin()), r);
  return r.finish(UndoInfo(std::move(data)));
}

Json to_json(const UndoInfo& undo) {
  Json j = Json::object();
  j["undo"] = std::string(undo.kind());
  std::visit([&j](const auto& kind) { put_fields(j, kind); }, undo.data);
  return j;
}

// ---- journals ----------------------------------------------------------------

JResult<AppliedStep> AppliedStep::from_json(const Json& value) {
  RecordReader r(value);
  AppliedStep a;
  a.step = r.required<Step>("step");
  a.undo = r.required<UndoInfo>("undo");
  return r.finish(std::move(a));
}

Json to_json(const AppliedStep& applied) {
  Json j = Json::object();
  j["step"] = to_json(applied.step);
  j["undo"] = to_json(applied.undo);
  return j;
}

JResult<Journal> Journal::from_json(const Json& value) {
  RecordReader r(value);
  Journal j;
  j.id = r.required<std::string>("id");
  j.time = r.required<std::string>("time");
  j.install_id = r.required<std::string>("install_id");
  j.title = r.required<std::string>("title");
  j.applied = r.required<std::vector<AppliedStep>>("applied");
  j.complete = r.or_default<bool>("complete", false, Null::Refused);
  j.undone = r.required<bool>("undone");
  j.backup_pruned = r.or_default<bool>("backup_pruned", false, Null::Refused);
  return r.finish(std::move(j));
}

Json to_json(const Journal& journal) {
  Json j = Json::object();
  j["id"] = journal.id;
  j["time"] = journal.time;
  j["install_id"] = journal.install_id;
  j["title"] = journal.title;
  j["applied"] = util::json::json_array(journal.applied);
  j["complete"] = journal.complete;
  j["undone"] = journal.undone;
  j["backup_pruned"] = journal.backup_pruned;
  return j;
}

std::string journal_to_text(const Journal& journal) { return util::json::pretty(to_json(journal)); }

Result<Journal> journal_from_text(std::string_view text) {
  auto value = util::json::parse(text);
  if (!value) return std::unexpected(Error::parse("journal", value.error()));
  auto journal = Journal::from_json(*value);
  if (!journal) return std::unexpected(Error::parse("journal", journal.error()));
  return std::move(*journal);
}

}  // namespace lvkw_core::plan
