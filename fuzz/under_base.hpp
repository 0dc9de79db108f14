// The property of every path joined from outside text: it lies under its
// base, component by component, and holds below it no "..", no control
// character and no Windows device name.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/paths.hpp"
#include "core/util/text_case.hpp"
#include "core/util/utf8.hpp"
#include "fuzz/check.hpp"

namespace lvkw_fuzz {

// The name before any "." or ":", trailing dots and spaces dropped, trimmed,
// upper-cased: what Windows compares with its device names.
inline bool device_name(std::string_view name) {
  namespace text_case = lvkw_core::util::text_case;
  std::string_view s = lvkw_core::util::utf8::trim(name);
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.remove_suffix(1);
  s = s.substr(0, s.find_first_of(".:"));
  const std::string stem = text_case::ascii_upper(lvkw_core::util::utf8::trim(s));
  static constexpr std::array<std::string_view, 7> kNames = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
  for (std::string_view n : kNames) {
    if (stem == n) return true;
  }
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
         text_case::is_ascii_digit(stem[3]);
}

inline void check_under(const std::filesystem::path& base, const std::filesystem::path& joined) {
  namespace paths = lvkw_core::paths;
  const auto base_parts = paths::plain_components(base);
  const auto parts = paths::plain_components(joined);
  LVKW_FUZZ_CHECK(parts.size() >= base_parts.size());
  for (std::size_t i = 0; i < base_parts.size(); ++i) LVKW_FUZZ_CHECK(parts[i] == base_parts[i]);
  for (std::size_t i = base_parts.size(); i < parts.size(); ++i) {
    const std::string name = parts[i].native();
    LVKW_FUZZ_CHECK(!name.empty() && name.find('/') == std::string::npos && name.find('\0') == std::string::npos);
    LVKW_FUZZ_CHECK(lvkw_core::util::utf8::trim(name) != "..");
    LVKW_FUZZ_CHECK(!paths::has_control_char(name));
    LVKW_FUZZ_CHECK(!device_name(name));
  }
}

}  // namespace lvkw_fuzz
