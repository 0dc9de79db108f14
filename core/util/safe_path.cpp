#include "core/util/safe_path.hpp"

#include <array>

#include "core/util/text_case.hpp"
#include "core/util/utf8.hpp"

namespace lvkw_core::util::safe_path {
namespace fs = std::filesystem;
namespace {

bool is_device_name(std::string_view component) {
  std::string_view s = utf8::trim(component);
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.remove_suffix(1);
  const auto cut = s.find_first_of(".:");
  if (cut != std::string_view::npos) s = s.substr(0, cut);
  const std::string_view trimmed = utf8::trim(s);
  if (trimmed.size() > 7) return false;  // longer than every device name
  const std::string stem = text_case::ascii_upper(trimmed);
  static constexpr std::array<std::string_view, 7> kNames = {"CON",    "PRN",     "AUX",   "NUL",
                                                             "CONIN$", "CONOUT$", "CLOCK$"};
  for (auto n : kNames) {
    if (stem == n) return true;
  }
  if (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
      text_case::is_ascii_digit(stem[3])) {
    return true;
  }
  return false;
}

}  // namespace

bool has_control_char(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto d = utf8::decode_at(text, i);
    if (d.cp <= 0x1F || (d.cp >= 0x7F && d.cp <= 0x9F)) return true;
    i += d.len;
  }
  return false;
}

std::optional<std::string> safe_relative(std::string_view rel) {
  if (rel.empty() || rel.front() == '/' || rel.find_first_of("\\:") != std::string_view::npos) {
    return std::nullopt;
  }
  // Every check below reads code points; bytes that are not UTF-8 have none.
  if (!utf8::is_valid(rel)) return std::nullopt;

  std::string out;
  out.reserve(rel.size());
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = rel.find('/', start);
    const std::string_view comp =
        rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (comp.empty() || has_control_char(comp)) return std::nullopt;
    if (comp != ".") {
      if (utf8::trim(comp) == ".." || is_device_name(comp)) return std::nullopt;
      if (!out.empty()) out += '/';
      out += comp;
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (!out.empty()) return out;
  if (rel == ".") return std::string(".");
  return std::nullopt;
}

std::optional<fs::path> safe_join(const fs::path& base, std::string_view rel) {
  auto joined = safe_relative(rel);
  if (!joined) return std::nullopt;
  if (*joined == ".") return base;
  return base / fs::path(std::move(*joined));
}

}  // namespace lvkw_core::util::safe_path
