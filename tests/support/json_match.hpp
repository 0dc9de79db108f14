// Partial matching of JSON values, for expectations written by hand: a
// pattern names only what matters.
//
// An object pattern matches when every key it names is in the value with a
// matching member, compared the same way; an array pattern matches an array
// of the same length whose elements match in order; any other pattern must
// equal the value. So {"ok": true} matches {"id": "x", "ok": true}, and
// [{"id": "a"}] matches [{"id": "a", "ok": true}] but not [] or two rows.
#pragma once

#include <optional>
#include <string>

#include "core/util/json.hpp"

namespace lvkw_test {

// The JSON pointer of the first place where `value` does not match
// `pattern` ("" for the whole value), or none when it matches.
std::optional<std::string> first_mismatch(const lvkw_core::util::json::Json& pattern,
                                          const lvkw_core::util::json::Json& value);

inline bool json_matches(const lvkw_core::util::json::Json& pattern, const lvkw_core::util::json::Json& value) {
  return !first_mismatch(pattern, value).has_value();
}

}  // namespace lvkw_test
