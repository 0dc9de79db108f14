#include "core/util/text_case.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/util/utf8.hpp"

namespace lvkw_core::util::text_case {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool starts_with_ascii_ci(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals_ascii(s.substr(0, prefix.size()), prefix);
}

bool ends_with_ascii_ci(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && iequals_ascii(s.substr(s.size() - suffix.size()), suffix);
}

namespace {
template <class Map>
std::string map_case(std::string_view s, Map map) {
  const std::string valid = utf8::lossy(s);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(valid);
  map(u);
  std::string out;
  u.toUTF8String(out);
  return out;
}
}  // namespace

std::string unicode_lower(std::string_view s) {
  return map_case(s, [](icu::UnicodeString& u) { u.toLower(icu::Locale::getRoot()); });
}

std::string unicode_upper(std::string_view s) {
  return map_case(s, [](icu::UnicodeString& u) { u.toUpper(icu::Locale::getRoot()); });
}

}  // namespace lvkw_core::util::text_case
