#include "core/selfupdate/state.hpp"

#include "core/paths.hpp"
#include "core/selfupdate/manifest.hpp"
#include "core/util/atomic_file.hpp"
#include "core/util/json_record.hpp"
#include "core/util/read_all.hpp"

namespace lvkw_core::selfupdate {
namespace fs = std::filesystem;
namespace json = util::json;

namespace {

constexpr std::string_view kFileName = "update-state.json";
constexpr std::string_view kTempName = "update-state.lvkw-tmp";

constexpr auto kPendingFields =
    json::fields(json::defaulted("version", &Pending::version), json::defaulted("name", &Pending::name),
                 json::defaulted("path", &Pending::path), json::defaulted("sha256", &Pending::sha256));

constexpr auto kUpdateStateFields = json::fields(json::defaulted("lastCheck", &UpdateState::last_check),
                                                 json::optional("pending", &UpdateState::pending));

}  // namespace

json::JResult<Pending> Pending::from_json(const json::Json& value) {
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, "struct Pending"));
  return json::read_record<Pending>(value, kPendingFields);
}

json::JResult<UpdateState> UpdateState::from_json(const json::Json& value) {
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, "struct UpdateState"));
  return json::read_record<UpdateState>(value, kUpdateStateFields);
}

json::Json to_json(const Pending& pending) { return json::write_record(pending, kPendingFields); }
json::Json to_json(const UpdateState& state) { return json::write_record(state, kUpdateStateFields); }

UpdateState UpdateState::load(const fs::path& dir) {
  const auto text = util::read(dir / kFileName);
  if (!text) return {};
  auto state = json::read<UpdateState>(*text);
  if (!state) return {};
  return std::move(*state);
}

Result<void> UpdateState::save(const UpdateState& state, const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(Error::io(dir, ec));
  const fs::path target = dir / kFileName;
  auto written = util::write_atomic(target, json::pretty(to_json(state)), {.temp = dir / kTempName});
  // The temporary file is our business; the user is told about the record.
  if (!written && written.error().kind() == Error::Kind::Io) {
    return std::unexpected(Error::io(target, written.error().os_error()));
  }
  return written;
}

Result<fs::path> update_dir() {
  auto cache = paths::manager_cache_dir();
  if (!cache) return cache;
  return *cache / "update";
}

std::optional<fs::path> pending_file(const Pending& pending, const fs::path& dir) {
  if (!safe_name(pending.name)) return std::nullopt;
  const fs::path expected = dir / pending.name;
  if (pending.path != expected.native()) return std::nullopt;
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(expected, ec);
  if (ec || !fs::is_regular_file(st)) return std::nullopt;
  return expected;
}

}  // namespace lvkw_core::selfupdate
