// REAPER's action list ("reaper-kb.ini") and shared text files as lines:
// reading, cutting, joining and the action line a script step writes. Used by
// the action-list steps, the batch of pending writes and undo.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/model.hpp"
#include "core/util/ini_text.hpp"

namespace lvkw_core::exec {

// The action list every action step edits, whatever the step names.
std::filesystem::path kb_path(const model::Install& install);

// A shared text file as lines, with its line end and encoding.
struct TextLines {
  std::vector<std::string> lines;
  std::string eol;
  bool latin1 = false;
};
TextLines cut_lines(const util::ini_text::SharedText& text);

// The action list as lines; a missing file has none.
Result<TextLines> read_kb(const model::Install& install);
// The bytes to write for the action list's lines.
std::string kb_bytes(const TextLines& kb);

// The lines joined with `eol`, then one more `eol` unless the joined text is
// empty.
std::string join_lines(const std::vector<std::string>& lines, std::string_view eol);

// Whether `text` holds CR, LF or NUL: a line break would let a value add a
// line of its own to a file REAPER reads line by line.
bool breaks_line(std::string_view text);

// The action line kb_script_add writes: SCR 4 <section> <command id>
// "Custom: <file name>" "<script>".
std::string kb_action_line(std::uint32_t section_id, std::string_view command_id, std::string_view script);

}  // namespace lvkw_core::exec
