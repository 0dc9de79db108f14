#include "core/exec/config_steps.hpp"

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "core/exec.hpp"
#include "core/exec/files.hpp"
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

// Journals `undo`, then writes `bytes` to `path`.
Result<UndoInfo> journal_then_write(UndoInfo undo, const WriteAhead& write_ahead, const fs::path& path,
                                    std::string_view bytes) {
  if (auto journalled = write_ahead(undo); !journalled) return std::unexpected(std::move(journalled.error()));
  if (auto written = write_atomic(path, bytes); !written) return std::unexpected(std::move(written.error()));
  return undo;
}

std::optional<Json> entry_of(const RunState& state, const std::string& id) {
  const auto it = state.find(id);
  if (it == state.end()) return std::nullopt;
  return it->second;
}

Result<UndoInfo> journal_then_save(const model::Install& install, const RunState& state, UndoInfo undo,
                                   const WriteAhead& write_ahead) {
  if (auto journalled = write_ahead(undo); !journalled) return std::unexpected(std::move(journalled.error()));
  if (auto saved = save_state(install.resource_dir, state); !saved) return std::unexpected(std::move(saved.error()));
  return undo;
}

}  // namespace

fs::path kb_path(const model::Install& install) { return install.resource_dir / "reaper-kb.ini"; }

std::string join_lines(const std::vector<std::string>& lines, std::string_view eol) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += eol;
    out += lines[i];
  }
  if (!out.empty()) out += eol;
  return out;
}

TextLines cut_lines(const util::ini_text::SharedText& text) {
  TextLines out;
  for (std::string_view line : ini::split_lines(text.text)) out.lines.emplace_back(line);
  out.eol = ini::line_end_of(text.text);
  out.latin1 = text.latin1;
  return out;
}

Result<TextLines> read_kb(const model::Install& install) {
  auto shared = ini::read_shared_ini_enc(kb_path(install));
  if (!shared) return std::unexpected(std::move(shared.error()));
  return cut_lines(*shared);
}

std::string kb_bytes(const TextLines& kb) { return ini::encode_ini(join_lines(kb.lines, kb.eol), kb.latin1); }

bool breaks_line(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != text.npos; }

std::string kb_action_line(std::uint32_t section_id, std::string_view command_id, std::string_view script) {
  const auto slash = script.rfind('/');
  const std::string_view file_name = slash == std::string_view::npos ? script : script.substr(slash + 1);
  return fmt::format("SCR 4 {} {} \"Custom: {}\" \"{}\"", section_id, command_id, file_name, script);
}

Result<UndoInfo> apply_ini_set(const plan::IniSet& step, const model::Install& install,
                               const WriteAhead& write_ahead) {
  constexpr std::string_view kOp = "ini_set";
  if (breaks_line(step.section)) return std::unexpected(unsafe("section", kOp));
  if (breaks_line(step.key) || step.key.find('=') != std::string::npos) return std::unexpected(unsafe("key", kOp));
  if (breaks_line(step.value)) return std::unexpected(unsafe("value", kOp));
  auto path = target_path(install, step.file);
  if (!path) return std::unexpected(std::move(path.error()));
  auto shared = ini::read_shared_ini_enc(*path);
  if (!shared) return std::unexpected(std::move(shared.error()));
  auto previous = ini::ini_get(shared->text, step.section, step.key);
  const std::string text = ini::ini_set(shared->text, step.section, step.key, step.value);
  const std::string bytes = ini::encode_ini(text, shared->latin1);
  // Undo compares the value as it will read the file then: in the file's
  // encoding as we leave it, or as Latin-1 when our edit made a Latin-1
  // file read as UTF-8.
  const bool keep_latin1 = shared->latin1 && util::utf8::is_valid(bytes);
  auto read_back = ini::ini_get(ini::decode_shared(bytes, keep_latin1).text, step.section, step.key);
  if (read_back == step.value) read_back.reset();
  UndoInfo undo = plan::IniRestore{.file = step.file,
                                   .section = step.section,
                                   .key = step.key,
                                   .previous = std::move(previous),
                                   .written = step.value,
                                   .read_back = std::move(read_back),
                                   .latin1 = keep_latin1};
  return journal_then_write(std::move(undo), write_ahead, *path, bytes);
}

Result<UndoInfo> apply_kb_script_add(const plan::KbScriptAdd& step, const model::Install& install,
                                     const WriteAhead& write_ahead) {
  constexpr std::string_view kOp = "kb_script_add";
  if (breaks_line(step.script) || step.script.find('"') != std::string::npos) {
    return std::unexpected(unsafe("script", kOp));
  }
  if (step.command_id.empty() || breaks_line(step.command_id) || has_white_space(step.command_id)) {
    return std::unexpected(unsafe("command_id", kOp));
  }
  auto kb = read_kb(install);
  if (!kb) return std::unexpected(std::move(kb.error()));
  bool present = false;
  for (const std::string& line : kb->lines) {
    const auto fields = ini::kb_fields(line);
    if (fields && fields->section_id == step.section_id && fields->command_id == step.command_id) {
      present = true;
      break;
    }
  }
  UndoInfo undo;
  if (!present) {
    std::string line = kb_action_line(step.section_id, step.command_id, step.script);
    kb->lines.push_back(line);
    undo = plan::KbRemoveLine{.line = std::move(line)};
  }
  return journal_then_write(std::move(undo), write_ahead, kb_path(install), kb_bytes(*kb));
}

Result<UndoInfo> apply_kb_script_remove(const plan::KbScriptRemove& step, const model::Install& install,
                                        const WriteAhead& write_ahead) {
  const std::string needle = "\"" + step.script + "\"";
  auto kb = read_kb(install);
  if (!kb) return std::unexpected(std::move(kb.error()));
  std::vector<std::string> kept;
  std::vector<std::string> removed;
  for (std::string& line : kb->lines) {
    const auto fields = ini::kb_fields(line);
    const bool match = fields && fields->section_id == step.section_id && line.ends_with(needle);
    (match ? removed : kept).push_back(std::move(line));
  }
  kb->lines = std::move(kept);
  UndoInfo undo;
  if (!removed.empty()) undo = plan::KbRestoreLine{.lines = std::move(removed)};
  return journal_then_write(std::move(undo), write_ahead, kb_path(install), kb_bytes(*kb));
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
                                    const RunMap& run_map, const WriteAhead& write_ahead, const Clock& clock) {
  auto state = load_state_strict(install.resource_dir);
  if (!state) return std::unexpected(std::move(state.error()));
  UndoInfo undo = plan::StateRestore{.component_id = step.component_id, .previous = entry_of(*state, step.component_id)};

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
  (*state)[step.component_id] = std::move(record);
  return journal_then_save(install, *state, std::move(undo), write_ahead);
}

Result<UndoInfo> apply_state_remove(const plan::StateRemove& step, const model::Install& install,
                                    const WriteAhead& write_ahead) {
  auto state = load_state_strict(install.resource_dir);
  if (!state) return std::unexpected(std::move(state.error()));
  UndoInfo undo = plan::StateRestore{.component_id = step.component_id, .previous = entry_of(*state, step.component_id)};
  state->erase(step.component_id);
  return journal_then_save(install, *state, std::move(undo), write_ahead);
}

}  // namespace lvkw_core::exec
