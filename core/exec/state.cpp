#include "core/exec/state.hpp"

#include <cerrno>
#include <cstdio>
#include <utility>

#include <sys/stat.h>

#include "core/manager/store_file.hpp"

namespace lvkw_core::exec {
namespace fs = std::filesystem;
using util::json::Json;

namespace {

fs::path backup_copy(const fs::path& state_file) {
  fs::path bak = state_file;
  bak += ".bak";
  return bak;
}

// The members of a JSON object text; none for anything else.
std::optional<RunState> parse_state(std::string_view bytes) {
  auto parsed = util::json::parse(bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  RunState out;
  for (auto it = parsed->begin(); it != parsed->end(); ++it) out.insert_or_assign(it.key(), std::move(it.value()));
  return out;
}

bool regular_file_at(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

Result<RunState> load_state_strict(const fs::path& resource_dir, const Clock& clock) {
  const fs::path file = state_path(resource_dir);
  auto bytes = read(file);
  if (!bytes) {
    const int err = bytes.error().os_error().value();
    if (err == ENOENT || err == ENOTDIR) return RunState{};
    return std::unexpected(std::move(bytes.error()));
  }
  if (auto state = parse_state(*bytes)) return std::move(*state);

  // The user's record is never dropped: it moves aside, and the copy from
  // before the last save stands in for it when there is a good one.
  std::string stamp = now_text(clock);
  std::erase(stamp, ':');
  // A file that cannot be moved aside would be overwritten by the next save:
  // better to fail the step than lose it.
  const auto aside = manager::store_file::set_aside(file, ".corrupt-" + stamp);
  if (!aside) return std::unexpected(std::move(aside.error()));
  const fs::path bak = backup_copy(file);
  if (regular_file_at(bak)) {
    if (auto copy = read(bak)) {
      if (auto state = parse_state(*copy)) {
        std::fprintf(stderr, "lvkw: %s could not be read; kept it as %s and used %s\n", file.c_str(), aside->c_str(),
                     bak.c_str());
        return std::move(*state);
      }
    }
  }
  std::fprintf(stderr, "lvkw: %s could not be read; kept it as %s\n", file.c_str(), aside->c_str());
  return RunState{};
}

Result<void> save_state(const fs::path& resource_dir, const RunState& state) {
  const fs::path file = state_path(resource_dir);
  if (regular_file_at(file)) {
    if (auto old = read(file)) (void)write_atomic(backup_copy(file), *old);
  }
  Json object = Json::object();
  for (const auto& [id, entry] : state) object[id] = entry;
  return write_atomic(file, util::json::pretty(util::json::sorted(object)));
}

}  // namespace lvkw_core::exec
