// The URL parser: a parsed address serialises to a text that parses to the
// same serialisation, on its own and resolved against a fixed base; the
// fetch gate passes only https addresses without credentials or port on a
// built-in host.
#include <algorithm>
#include <string>

#include "core/net/policy.hpp"
#include "core/util/url.hpp"
#include "fuzz/check.hpp"

namespace url = lvkw_core::util::url;

namespace {

void check_round_trip(const url::Url& parsed) {
  const std::string href = parsed.href();
  auto again = url::parse(href);
  LVKW_FUZZ_CHECK(again.has_value());
  LVKW_FUZZ_CHECK(again->href() == href);
}

const url::Url& base() {
  static const url::Url b = *url::parse("https://github.com/owner/repo/raw/master/dir/index.xml?q=1#top");
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = lvkw_fuzz::as_text(data, size);

  if (auto parsed = url::parse(text)) check_round_trip(*parsed);
  if (auto resolved = url::parse(text, &base())) check_round_trip(*resolved);

  if (auto gated = lvkw_core::net::check_url(text)) {
    LVKW_FUZZ_CHECK(gated->scheme == "https");
    LVKW_FUZZ_CHECK(gated->username.empty() && gated->password.empty() && !gated->port);
    LVKW_FUZZ_CHECK(gated->host && gated->host->kind == url::HostKind::Domain);
    const auto& hosts = lvkw_core::net::ALLOWED_HOSTS;
    LVKW_FUZZ_CHECK(std::find(hosts.begin(), hosts.end(), gated->host_text()) != hosts.end());
  }
  return 0;
}
