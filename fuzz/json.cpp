// The strict readers of the records the system writes and reads back: a plan
// step, a registry entry, an undo record, a journal, the run state, a backup
// manifest and the checksum register. Whatever a reader accepts, its writer
// turns into bytes that read back to an equal record and write again to the
// same bytes.
#include <map>
#include <string>

#include "core/backup/manifest.hpp"
#include "core/backup/records.hpp"
#include "core/plan/journal.hpp"
#include "core/plan/plan.hpp"
#include "core/util/json.hpp"
#include "fuzz/check.hpp"

namespace json = lvkw_core::util::json;
using json::Json;

namespace {

template <class T>
bool same(const T& a, const T& b) {
  return a == b;
}

// A state entry kept by an undo record is written with its keys in byte
// order, so it reads back equal to its sorted form.
template <>
bool same<lvkw_core::plan::UndoInfo>(const lvkw_core::plan::UndoInfo& a, const lvkw_core::plan::UndoInfo& b) {
  return json::sorted(to_json(a)) == json::sorted(to_json(b));
}

template <>
bool same<lvkw_core::plan::Journal>(const lvkw_core::plan::Journal& a, const lvkw_core::plan::Journal& b) {
  return json::sorted(to_json(a)) == json::sorted(to_json(b));
}

template <class T, class Read, class Write>
void round_trip(std::string_view text, Read read, Write write) {
  auto first = read(text);
  if (!first) return;
  const std::string bytes = write(*first);
  auto second = read(bytes);
  LVKW_FUZZ_CHECK(second.has_value());
  LVKW_FUZZ_CHECK(same<T>(*first, *second));
  LVKW_FUZZ_CHECK(write(*second) == bytes);
}

template <class T>
void record_round_trip(std::string_view text) {
  round_trip<T>(
      text, [](std::string_view t) { return json::read<T>(t); },
      [](const T& value) { return json::pretty(to_json(value)); });
}

// The run state: a JSON object read as a map (the later of two equal keys
// counts), written with keys in byte order at every level.
using RunState = std::map<std::string, Json>;

json::JResult<RunState> read_state(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_object()) return std::unexpected(json::JsonError{"not an object"});
  RunState out;
  for (auto it = parsed->begin(); it != parsed->end(); ++it) out.insert_or_assign(it.key(), it.value());
  return out;
}

// The state file stores every object with its keys in byte order: an entry
// read back equals the sorted form of the entry read first.
template <>
bool same<RunState>(const RunState& first, const RunState& second) {
  if (first.size() != second.size()) return false;
  for (const auto& [id, entry] : first) {
    const auto it = second.find(id);
    if (it == second.end() || it->second != json::sorted(entry)) return false;
  }
  return true;
}

std::string write_state(const RunState& state) {
  Json object = Json::object();
  for (const auto& [id, entry] : state) object[id] = entry;
  return json::pretty(json::sorted(object));
}

std::string write_register(const lvkw_core::backup::Register& reg) {
  Json out = Json::object();
  for (const auto& [key, known] : reg) out[key] = to_json(known);
  return json::pretty(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = lvkw_fuzz::as_text(data, size);
  namespace plan = lvkw_core::plan;
  namespace backup = lvkw_core::backup;

  record_round_trip<plan::Step>(text);
  record_round_trip<plan::RegSpec>(text);
  record_round_trip<plan::UndoInfo>(text);
  round_trip<plan::Journal>(
      text, [](std::string_view t) { return plan::journal_from_text(t); },
      [](const plan::Journal& j) { return plan::journal_to_text(j); });
  round_trip<backup::Manifest>(
      text, [](std::string_view t) { return json::read<backup::Manifest>(t); },
      [](const backup::Manifest& m) {
        auto bytes = backup::manifest_text(m);
        LVKW_FUZZ_CHECK(bytes.has_value());
        return *bytes;
      });
  round_trip<backup::Register>(
      text, [](std::string_view t) { return json::read<backup::Register>(t); }, write_register);
  round_trip<RunState>(text, read_state, write_state);
  return 0;
}
