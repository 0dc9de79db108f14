// Opening a web address in the user's browser, for links on the page.
#pragma once

#include "app/handler/context.hpp"

namespace lvkw_app {

// `url`: hands the normalised form of an address that passes https_link to the
// desktop opener as one argument and answers null. Every refusal is
// `host_not_allowed` "only https links can be opened" and reaches no
// opener; the opener's failure is `other` with its text.
ApiResult<json::Json> open_url(Context& ctx, const Args& args);

}  // namespace lvkw_app
