// Opening a web address in the user's browser, for links on the page.
#pragma once

#include <string_view>

#include "app/api_error.hpp"
#include "app/host.hpp"
#include "core/util/json.hpp"

namespace lvkw_app {

// Hands the normalised form of an address that passes https_link to the
// desktop opener as one argument and answers null. Every refusal is
// `host_not_allowed` "only https links can be opened" and reaches no
// opener; the opener's failure is `other` with its text.
ApiResult<json::Json> open_url(Host& host, std::string_view url);

}  // namespace lvkw_app
