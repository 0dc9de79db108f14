#include "core/exec/pending.hpp"

#include <utility>

#include <fmt/format.h>

#include "core/exec/registry_records.hpp"
#include "core/exec/state.hpp"

namespace lvkw_core::exec {
namespace fs = std::filesystem;
namespace ini = util::ini_text;

namespace {

fs::path with_suffix(fs::path path, std::string_view suffix) {
  path += std::string(suffix);
  return path;
}

void note(Result<void>& first, Result<void> result) {
  if (!result && first) first = std::move(result);
}

}  // namespace

std::string PendingWrites::command_key(std::uint32_t section_id, std::string_view command_id) {
  return fmt::format("{} {}", section_id, command_id);
}

Result<void> PendingWrites::settle(const fs::path& path) {
  if (holds(path)) return flush();
  return {};
}

Result<PendingWrites::Kb*> PendingWrites::kb() {
  if (!kb_) {
    if (auto settled = settle(kb_path(install_)); !settled) return std::unexpected(std::move(settled.error()));
    auto lines = read_kb(install_);
    if (!lines) return std::unexpected(std::move(lines.error()));
    kb_ = Kb{.lines = std::move(*lines), .dirty = false, .commands = std::nullopt};
  }
  return &*kb_;
}

bool PendingWrites::has_command(Kb& kb, std::uint32_t section_id, std::string_view command_id) const {
  if (!kb.commands) {
    kb.commands.emplace();
    for (const std::string& line : kb.lines.lines) {
      if (const auto fields = ini::kb_fields(line)) kb.commands->insert(command_key(fields->section_id, fields->command_id));
    }
  }
  return kb.commands->contains(command_key(section_id, command_id));
}

Result<PendingWrites::Ini*> PendingWrites::ini(const fs::path& path) {
  auto it = ini_.find(path);
  if (it == ini_.end()) {
    if (auto settled = settle(path); !settled) return std::unexpected(std::move(settled.error()));
    auto text = ini::read_shared_ini_enc(path);
    if (!text) return std::unexpected(std::move(text.error()));
    it = ini_.emplace(path, Ini{.text = std::move(*text), .dirty = false}).first;
  }
  return &it->second;
}

Result<RunState*> PendingWrites::state(const Clock& clock) {
  if (!state_) {
    if (auto settled = settle(state_path(install_.resource_dir)); !settled) {
      return std::unexpected(std::move(settled.error()));
    }
    auto loaded = load_state_strict(install_.resource_dir, clock);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    state_ = std::move(*loaded);
    state_dirty_ = false;
  }
  return &*state_;
}

Result<registry::Registry*> PendingWrites::registry() {
  if (!registry_) {
    if (auto settled = settle(registry::Registry::db_path(install_.resource_dir)); !settled) {
      return std::unexpected(std::move(settled.error()));
    }
    auto opened = open_registry(install_.resource_dir);
    if (!opened) return std::unexpected(std::move(opened.error()));
    if (auto begun = opened->begin_batch(); !begun) return std::unexpected(std::move(begun.error()));
    registry_.emplace(std::move(*opened));
  }
  return &*registry_;
}

bool PendingWrites::holds(const fs::path& path) const {
  if (kb_ && path == kb_path(install_)) return true;
  if (ini_.contains(path)) return true;
  if (state_) {
    const fs::path state = state_path(install_.resource_dir);
    if (path == state || path == with_suffix(state, ".bak")) return true;
  }
  if (registry_) {
    const fs::path db = registry::Registry::db_path(install_.resource_dir);
    if (path == db || path == with_suffix(db, "-journal")) return true;
  }
  return false;
}

Result<void> PendingWrites::flush() {
  Result<void> first;
  if (kb_ && kb_->dirty) note(first, write_atomic(kb_path(install_), kb_bytes(kb_->lines)));
  for (const auto& [path, file] : ini_) {
    if (file.dirty) note(first, write_atomic(path, ini::encode_ini(file.text.text, file.text.latin1)));
  }
  if (state_ && state_dirty_) note(first, save_state(install_.resource_dir, *state_));
  if (registry_) note(first, registry_->commit_batch());
  kb_.reset();
  ini_.clear();
  state_.reset();
  state_dirty_ = false;
  registry_.reset();
  return first;
}

}  // namespace lvkw_core::exec
