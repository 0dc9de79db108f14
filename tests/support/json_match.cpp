#include "tests/support/json_match.hpp"

namespace lvkw_test {

using lvkw_core::util::json::Json;

namespace {

// A key as a JSON pointer writes it.
std::string json_pointer_token(const std::string& key) {
  std::string out;
  for (char c : key) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string> json_mismatch_at(const Json& pattern, const Json& value, const std::string& at) {
  if (pattern.is_object()) {
    if (!value.is_object()) return at;
    for (auto it = pattern.begin(); it != pattern.end(); ++it) {
      const std::string here = at + "/" + json_pointer_token(it.key());
      const auto member = value.find(it.key());
      if (member == value.end()) return here;
      if (auto found = json_mismatch_at(it.value(), *member, here)) return found;
    }
    return std::nullopt;
  }
  if (pattern.is_array()) {
    if (!value.is_array() || value.size() != pattern.size()) return at;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
      if (auto found = json_mismatch_at(pattern[i], value[i], at + "/" + std::to_string(i))) return found;
    }
    return std::nullopt;
  }
  // nlohmann compares 1 and 1.0 as equal; a pattern's integer must meet an
  // integer.
  if (pattern.is_number() && value.is_number() && pattern.is_number_float() != value.is_number_float()) return at;
  if (pattern != value) return at;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> first_mismatch(const Json& pattern, const Json& value) {
  return json_mismatch_at(pattern, value, "");
}

}  // namespace lvkw_test
