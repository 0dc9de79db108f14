// The proxy address grammar and the choice of proxy for a fetcher.
//
// A proxy address is a URL with scheme http, https, socks4, socks4a, socks5
// or socks5h (any case; "socks" reads as socks5), an optional user name and
// password, a host and an optional port, and nothing else. The choice reads
// the setting first and the environment only when the setting is blank.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lvkw_core::net {

struct ProxyAddress {
  std::string scheme;    // canonical lower-case scheme: "http", ..., "socks5h"
  std::string username;  // percent-decoded; empty when none
  std::string password;  // percent-decoded; empty when none
  std::string host;      // serialised host: "proxy.example", "10.0.0.1", "[::1]"
  std::uint16_t port = 0;  // as written, else 80, 443 or 1080 by scheme

  // "scheme://host:port", without the credentials.
  std::string address() const;
  friend bool operator==(const ProxyAddress&, const ProxyAddress&) = default;
};

// Parses a proxy address (the text is taken as it is, not trimmed). The
// error is a short reason that never repeats the input.
std::expected<ProxyAddress, std::string> parse_proxy(std::string_view text);

// Looks up an environment variable; none when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment as an EnvLookup.
EnvLookup process_environment();

// An environment variable that was set but passed over because its value
// does not parse; the reason never repeats the value.
struct IgnoredProxyVariable {
  std::string name;
  std::string reason;
  friend bool operator==(const IgnoredProxyVariable&, const IgnoredProxyVariable&) = default;
};

struct ProxyChoice {
  std::optional<ProxyAddress> proxy;  // none: connect directly
  // Hosts reached without the proxy, in the environment's NO_PROXY syntax;
  // only ever set for a proxy taken from the environment.
  std::string no_proxy;
  // Set when the setting was not blank but did not parse: the choice is then
  // a direct connection (the environment is not consulted).
  std::optional<std::string> unusable_setting;
  // The variables looked at before the chosen one (or all of them when none
  // parses) that were set but unusable, in the order they were looked at.
  std::vector<IgnoredProxyVariable> ignored_variables;
};

// The proxy for a fetcher. A setting that is not blank (after trimming)
// decides alone; a blank one defers to the first of ALL_PROXY, all_proxy,
// HTTPS_PROXY, https_proxy, HTTP_PROXY, http_proxy that is set and parses,
// with NO_PROXY (else no_proxy) as the exceptions.
ProxyChoice choose_proxy(std::string_view setting, const EnvLookup& env);

}  // namespace lvkw_core::net
