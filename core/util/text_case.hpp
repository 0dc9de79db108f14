// Case helpers. ASCII folding is used wherever text is compared as an
// identifier (versions, hosts, file names, device names, hex); the ICU full
// case mapping only where text is compared as human language.
#pragma once

#include <string>
#include <string_view>

namespace lvkw_core::util::text_case {

constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
constexpr char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_alnum(char c) { return is_ascii_digit(c) || is_ascii_alpha(c); }
constexpr bool is_ascii_hex(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);
bool starts_with_ascii_ci(std::string_view s, std::string_view prefix);
bool ends_with_ascii_ci(std::string_view s, std::string_view suffix);

// Full Unicode case mapping (ICU, root locale); ill-formed input is read lossily.
std::string unicode_lower(std::string_view s);
std::string unicode_upper(std::string_view s);

}  // namespace lvkw_core::util::text_case
