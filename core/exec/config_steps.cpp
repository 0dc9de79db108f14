#include "core/exec/config_steps.hpp"

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "core/exec/exec.hpp"
#include "core/exec/files.hpp"
#include "core/exec/pending.hpp"
#include "core/exec/program_dir.hpp"
#include "core/exec/state.hpp"
#include "core/exec/targets.hpp"
#include "core/registry/reapack_ini.hpp"
#include "core/util/ini_text.hpp"
#include "core/util/utf8.hpp"

namespace lvkw_core::exec {
namespace fs = std::filesystem;
namespace ini = util::ini_text;
using plan::UndoInfo;
using util::json::Json;

namespace {

Error unsafe(std::string_view field, std::string_view op) {
  return Error::other(fmt::format("unsafe {} for {}", field, op));
}

bool has_white_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto d = util::utf8::decode_at(text, i);
    if (util::utf8::is_white_space(d.cp)) return true;
    i += d.len;
  }
  return false;
}

// Journals `undo`; only then may the held copy change.
Result<void> journal(const UndoInfo& undo, const WriteAhead& write_ahead) { return write_ahead(undo); }

std::optional<Json> entry_of(const RunState& state, const std::string& id) {
  const auto it = state.find(id);
  if (it == state.end()) return std::nullopt;
  return it->second;
}

}  // namespace

Result<UndoInfo> apply_ini_set(const plan::IniSet& step, const model::Install& install,
                               const WriteAhead& write_ahead, PendingWrites& pending) {
  constexpr std::string_view kOp = "ini_set";
  if (breaks_line(step.section)) return std::unexpected(unsafe("section", kOp));
  if (breaks_line(step.key) || step.key.find('=') != std::string::npos) return std::unexpected(unsafe("key", kOp));
  if (breaks_line(step.value)) return std::unexpected(unsafe("value", kOp));
  auto path = target_path(install, step.file);
  if (!path) return std::unexpected(std::move(path.error()));
  auto shared = pending.ini(*path);
  if (!shared) return std::unexpected(std::move(shared.error()));
  const ini::SharedText& now = (*shared)->text;
  auto previous = ini::ini_get(now.text, step.section, step.key);
  const std::string text = ini::ini_set(now.text, step.section, step.key, step.value);
  std::string bytes = ini::encode_ini(text, now.latin1);
  // Undo compares the value as it will read the file then: in the file's
  // encoding as we leave it, or as Latin-1 when our edit made a Latin-1
  // file read as UTF-8.
  const bool keep_latin1 = now.latin1 && util::utf8::is_valid(bytes);
  auto read_back = ini::ini_get(ini::decode_shared(bytes, keep_latin1).text, step.section, step.key);
  if (read_back == step.value) read_back.reset();
  UndoInfo undo = plan::IniRestore{.file = step.file,
                                   .section = step.section,
                                   .key = step.key,
                                   .previous = std::move(previous),
                                   .written = step.value,
                                   .read_back = std::move(read_back),
                                   .latin1 = keep_latin1};
  if (auto journalled = journal(undo, write_ahead); !journalled) return std::unexpected(std::move(journalled.error()));
  // Held as the file will read once written: the next step sees what it
  // would have read back from disk.
  (*shared)->text = ini::decode_shared(std::move(bytes));
  (*shared)->dirty = true;
  return undo;
}

Result<UndoInfo> apply_kb_script_add(const plan::KbScriptAdd& step,
                                     const WriteAhead& write_ahead, PendingWrites& pending) {
  constexpr std::string_view kOp = "kb_script_add";
  if (breaks_line(step.script) || step.script.find('"') != std::string::npos) {
    return std::unexpected(unsafe("script", kOp));
  }
  if (step.command_id.empty() || breaks_line(step.command_id) || has_white_space(step.command_id)) {
    return std::unexpected(unsafe("command_id", kOp));
  }
  auto kb = pending.kb();
  if (!kb) return std::unexpected(std::move(kb.error()));
  const bool present = pending.has_command(**kb, step.section_id, step.command_id);
  UndoInfo undo;
  std::string line;
  if (!present) {
    line = kb_action_line(step.section_id, step.command_id, step.script);
    undo = plan::KbRemoveLine{.line = line};
  }
  if (auto journalled = journal(undo, write_ahead); !journalled) return std::unexpected(std::move(journalled.error()));
  if (!present) {
    (*kb)->lines.lines.push_back(std::move(line));
    (*kb)->commands->insert(PendingWrites::command_key(step.section_id, step.command_id));
  }
  // The file is written even when nothing changed, as a step of its own did.
  (*kb)->dirty = true;
  return undo;
}

Result<UndoInfo> apply_kb_script_remove(const plan::KbScriptRemove& step,
                                        const WriteAhead& write_ahead, PendingWrites& pending) {
  const std::string needle = "\"" + step.script + "\"";
  auto kb = pending.kb();
  if (!kb) return std::unexpected(std::move(kb.error()));
  // The cheap test first: most lines name another script.
  const auto matches = [&](const std::string& line) {
    if (!line.ends_with(needle)) return false;
    const auto fields = ini::kb_fields(line);
    return fields && fields->section_id == step.section_id;
  };
  std::vector<std::string> removed;
  for (const std::string& line : (*kb)->lines.lines) {
    if (matches(line)) removed.push_back(line);
  }
  UndoInfo undo;
  if (!removed.empty()) undo = plan::KbRestoreLine{.lines = removed};
  if (auto journalled = journal(undo, write_ahead); !journalled) return std::unexpected(std::move(journalled.error()));
  if (!removed.empty()) {
    std::erase_if((*kb)->lines.lines, matches);
    (*kb)->commands.reset();
  }
  (*kb)->dirty = true;
  return undo;
}

Result<UndoInfo> apply_reapack_remote(const plan::ReapackRemote& step, const model::Install& install,
                                      const WriteAhead& write_ahead) {
  const fs::path path = install.resource_dir / "reapack.ini";
  std::optional<std::string> text;
  if (auto content = read(path)) {
    text = std::move(*content);
  } else if (content.error().os_error() != std::errc::no_such_file_or_directory) {
    return std::unexpected(std::move(content.error()));
  }
  auto edited = registry::reapack_ini_edit(text, step.name, step.url);
  if (!edited) return std::unexpected(std::move(edited.error()));
  if (!*edited) return UndoInfo(plan::UndoNone{});
  std::optional<std::string> before;
  if (text) before = ini::reapack_remote_line_in(*text, step.name);
  UndoInfo undo = plan::RemoteRemove{.name = step.name,
                                     .previous = std::move(before),
                                     .written = ini::reapack_remote_line_in(**edited, step.name).value_or("")};
  if (auto journalled = write_ahead(undo); !journalled) return std::unexpected(std::move(journalled.error()));
  if (auto written = registry::write_atomic(path, **edited); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return undo;
}

Result<UndoInfo> apply_state_record(const plan::StateRecord& step, const model::Install& install,
                                    const RunMap& run_map, const WriteAhead& write_ahead, PendingWrites& pending,
                                    const Clock& clock) {
  auto state = pending.state(clock);
  if (!state) return std::unexpected(std::move(state.error()));
  UndoInfo undo = plan::StateRestore{.component_id = step.component_id, .previous = entry_of(**state, step.component_id)};

  Json files = Json::array();
  for (const auto& [target, hash] : step.files) {
    std::string written = hash;
    if (written.empty()) {
      if (const auto placed = run_map.find(target); placed != run_map.end()) {
        written = placed->second;
      } else if (auto path = target_path(install, target)) {
        written = file_sha(*path).value_or("");
      }
    }
    files.push_back(Json::array({target, written}));
  }
  Json record = Json::object();
  record["files"] = std::move(files);
  record["time"] = now_text(clock);
  record["version"] = step.version;
  if (auto journalled = journal(undo, write_ahead); !journalled) return std::unexpected(std::move(journalled.error()));
  (**state)[step.component_id] = std::move(record);
  pending.state_changed();
  return undo;
}

Result<UndoInfo> apply_state_remove(const plan::StateRemove& step,
                                    const WriteAhead& write_ahead, PendingWrites& pending) {
  auto state = pending.state();
  if (!state) return std::unexpected(std::move(state.error()));
  UndoInfo undo = plan::StateRestore{.component_id = step.component_id, .previous = entry_of(**state, step.component_id)};
  if (auto journalled = journal(undo, write_ahead); !journalled) return std::unexpected(std::move(journalled.error()));
  (*state)->erase(step.component_id);
  // Written even when nothing was removed, as a step of its own did.
  pending.state_changed();
  return undo;
}

}  // namespace lvkw_core::exec
