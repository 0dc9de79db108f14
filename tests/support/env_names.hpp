// `${NAME}` in the text of a fetch map or of a driver's input line, replaced
// from the environment, so that a world can point at folders and addresses
// that differ between machines and builds.
//
//   expand_names("${HOME}/x")          -> "/tmp/lvkw-test-ab12/home/x"
//   expand_names("${LVKW_MAKER_INDEX}") -> build_config::kMakerIndexUrl
//
// LVKW_MAKER_INDEX is always the build's own maker index address, so a map
// can serve the maker's document wherever the catalog asks for it. A "$" not
// followed by "{" stays as it is. An unset name, an empty or malformed name
// and a "${" without its "}" are errors that name what is wrong.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/util/json.hpp"

namespace lvkw_test {

// The name the library provides itself.
inline constexpr std::string_view kMakerIndexName = "LVKW_MAKER_INDEX";

std::expected<std::string, std::string> expand_names(std::string_view text);

// A copy of `value` with every string, object keys included, expanded.
std::expected<lvkw_core::util::json::Json, std::string> expand_names_in(const lvkw_core::util::json::Json& value);

}  // namespace lvkw_test
