/*
 * Answers any command routed here with an error that carries the command's own name.
 */
#include "app/commands/not_implemented.hpp"

#include <string>

namespace lvkw_app {

ApiResult<lvkw_core::util::json::Json> not_implemented(Context& ctx, const Args&) {
  return std::unexpected(ApiError{ApiCode::Unsupported, "not implemented: " + std::string(ctx.command)});
}

}  // namespace lvkw_app
