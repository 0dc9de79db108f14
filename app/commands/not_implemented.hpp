// The handler of a command whose group is not built yet: it answers
// `unsupported` "not implemented: {name}" after its arguments were decoded.
#pragma once

#include "app/dispatch/context.hpp"

namespace lvkw_app {

ApiResult<lvkw_core::util::json::Json> not_implemented(Context& ctx, const Args& args);

}  // namespace lvkw_app
