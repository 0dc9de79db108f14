#include "core/exec/action_list.hpp"

#include <fmt/format.h>

namespace lvkw_core::exec {
namespace fs = std::filesystem;
namespace ini = util::ini_text;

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

}  // namespace lvkw_core::exec
