/*
 * Decides whether a text is an acceptable https address. A scan over its decoded characters comes
 * first, then the parser's result is tested for scheme, host and credentials. The answer is the
 * parser's own written form, not the input.
 */
#include "app/commands/https_link.hpp"

#include "core/util/url.hpp"
#include "core/util/utf8.hpp"

namespace lvkw_app {

namespace url = lvkw_core::util::url;
namespace utf8 = lvkw_core::util::utf8;

namespace {

bool blank_or_control(char32_t cp) {
  // Up to 0x20 are the C0 controls and the space, 0x7F to 0x9F are DEL and the C1 controls; wider
  // blanks are left to is_white_space.
  return cp <= 0x20 || (cp >= 0x7F && cp <= 0x9F) || utf8::is_white_space(cp);
}

}  // namespace

std::optional<std::string> https_link(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto decoded = utf8::decode_at(text, pos);
    if (blank_or_control(decoded.cp)) return std::nullopt;
    pos += decoded.len;
  }
  const auto parsed = url::parse(text);
  if (!parsed) return std::nullopt;
  if (parsed->scheme != "https") return std::nullopt;
  if (!parsed->host || parsed->host->text.empty()) return std::nullopt;
  if (!parsed->username.empty() || !parsed->password.empty()) return std::nullopt;
  return parsed->href();
}

}  // namespace lvkw_app
