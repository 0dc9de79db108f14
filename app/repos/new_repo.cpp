/*
 * Turns the text given for a new repository into a normalised address and host, or a refusal, and
 * picks a name that is not yet taken. Both functions work on their arguments alone, so the caller
 * must pass the current names and save the outcome itself.
 */
#include "app/repos/new_repo.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/net/policy.hpp"
#include "core/util/text_case.hpp"
#include "core/util/url.hpp"
#include "core/util/utf8.hpp"

namespace lvkw_app {

ApiResult<RepoAddress> repo_address(std::string_view text) {
  auto url = lvkw_core::util::url::parse(lvkw_core::util::utf8::trim(text));
  if (!url) return std::unexpected(api_err(fmt::format("not a valid address: {}", url.error().message())));
  // The parser has already dropped a default port written out.
  if (url->scheme != "https" || !url->username.empty() || !url->password.empty() || url->port) {
    return std::unexpected(ApiError{ApiCode::Unsupported, std::string(kPlainHttpsText)});
  }
  auto host = lvkw_core::net::valid_host(url->host_text());
  if (!host) return std::unexpected(ApiError{ApiCode::Unsupported, std::string(kBadRepoHostText)});
  return RepoAddress{url->href(), std::move(*host)};
}

std::string unique_repo_name(std::string_view name, const std::vector<std::string>& taken) {
  const auto clashes = [&](std::string_view candidate) {
    return std::ranges::any_of(taken,
                               [&](const std::string& t) { return lvkw_core::util::text_case::iequals_ascii(t, candidate); });
  };
  std::string candidate(name);
  // Ends because `taken` is finite and each n gives a new text. With "Tools" and "tools (2)"
  // taken, "Tools" and "Tools (2)" both clash, so n = 3 gives "Tools (3)".
  for (int n = 2; clashes(candidate); ++n) candidate = fmt::format("{} ({})", name, n);
  return candidate;
}

}  // namespace lvkw_app
