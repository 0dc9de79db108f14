/*
 * Passes an address through https_link and gives the host's opener the string that came back, not
 * the raw argument, so what was checked is what gets opened.
 */
#include "app/commands/open_url.hpp"

#include "app/commands/https_link.hpp"

namespace lvkw_app {

inline constexpr std::string_view kOnlyHttpsText = "only https links can be opened";

ApiResult<json::Json> open_url(Context& ctx, const Args& args) {
  const auto address = https_link(args.get<std::string>("url"));
  if (!address) return std::unexpected(ApiError{ApiCode::HostNotAllowed, std::string(kOnlyHttpsText)});
  if (auto opened = ctx.host.open_url(*address); !opened) return std::unexpected(api_err(std::move(opened.error())));
  return json::Json(nullptr);
}

}  // namespace lvkw_app
