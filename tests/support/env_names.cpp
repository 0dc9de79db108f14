#include "tests/support/env_names.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "core/build_config.hpp"

namespace lvkw_test {

using lvkw_core::util::json::Json;

namespace {

bool env_name_char(char c, bool first) {
  const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  return letter || (!first && c >= '0' && c <= '9');
}

std::expected<std::string, std::string> env_value_of(std::string_view name) {
  if (name == kMakerIndexName) return std::string(lvkw_core::build_config::kMakerIndexUrl);
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::unexpected(fmt::format("${{{}}}: the environment has no {}", name, name));
  return std::string(value);
}

}  // namespace

std::expected<std::string, std::string> expand_names(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = text.find("${", pos);
    if (start == std::string_view::npos) break;
    out.append(text.substr(pos, start - pos));
    const std::size_t end = text.find('}', start + 2);
    if (end == std::string_view::npos) {
      return std::unexpected(fmt::format("\"${{\" without its \"}}\" in \"{}\"", text));
    }
    const std::string_view name = text.substr(start + 2, end - start - 2);
    bool valid = !name.empty();
    for (std::size_t i = 0; valid && i < name.size(); ++i) valid = env_name_char(name[i], i == 0);
    if (!valid) return std::unexpected(fmt::format("\"${{{}}}\" is not a variable name", name));
    auto value = env_value_of(name);
    if (!value) return value;
    out += *value;
    pos = end + 1;
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

std::expected<Json, std::string> expand_names_in(const Json& value) {
  if (value.is_string()) {
    auto text = expand_names(std::string_view(value.get_ref<const std::string&>()));
    if (!text) return std::unexpected(std::move(text.error()));
    return Json(std::move(*text));
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& item : value) {
      auto expanded = expand_names_in(item);
      if (!expanded) return expanded;
      out.push_back(std::move(*expanded));
    }
    return out;
  }
  if (value.is_object()) {
    // Built member by member: a key repeated in the text stays repeated, so
    // that the reader of the result still sees it.
    Json out = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
      auto key = expand_names(std::string_view(it.key()));
      if (!key) return std::unexpected(std::move(key.error()));
      auto member = expand_names_in(it.value());
      if (!member) return member;
      auto& members = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
      members.emplace_back(std::move(*key), std::move(*member));
    }
    return out;
  }
  return value;
}

}  // namespace lvkw_test
