/*
 * Turns a proxy setting, or failing that the environment, into one ProxyChoice. choose_proxy trims
 * the setting and lets any non-blank one decide alone; otherwise it walks the environment
 * variables in a fixed order until one parses. parse_proxy does the reading for both, with the URL
 * parser for the structure and the scheme table for the canonical name and default port. Variables
 * are reached through the EnvLookup passed in, which process_environment supplies for the real
 * process, so the choice depends only on its arguments.
 */
#include "core/net/proxy.hpp"

#include <array>
#include <cstdlib>

#include "core/util/text_case.hpp"
#include "core/util/url.hpp"
#include "core/util/utf8.hpp"

namespace lvkw_core::net {
namespace {

namespace url = util::url;

struct SchemeInfo {
  std::string_view written;  // as it may be written (lower case)
  std::string_view canonical;
  std::uint16_t default_port;
};

// "socks" is an alias: it is stored as "socks5", so later code meets only canonical names.
constexpr std::array<SchemeInfo, 7> kSchemes = {{
    {"http", "http", 80},
    {"https", "https", 443},
    {"socks4", "socks4", 1080},
    {"socks4a", "socks4a", 1080},
    {"socks5", "socks5", 1080},
    {"socks5h", "socks5h", 1080},
    {"socks", "socks5", 1080},
}};

const SchemeInfo* find_scheme(std::string_view scheme) {
  for (const auto& s : kSchemes) {
    if (s.written == scheme) return &s;
  }
  return nullptr;
}

// A variable set to blanks counts as unset. The trimmed view points into the local `value`, so it
// is copied before returning.
std::optional<std::string> non_blank(const EnvLookup& env, std::string_view name) {
  auto value = env(name);
  if (!value) return std::nullopt;
  const auto trimmed = util::utf8::trim(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

// User name and password are left out of this text.
std::string ProxyAddress::address() const { return scheme + "://" + host + ":" + std::to_string(port); }

std::expected<ProxyAddress, std::string> parse_proxy(std::string_view text) {
  auto parsed = url::parse(text);
  if (!parsed) return std::unexpected(parsed.error().reason);
  const SchemeInfo* scheme = find_scheme(parsed->scheme);  // the parser lower-cased it
  if (!scheme) return std::unexpected("unsupported proxy scheme");
  if (!parsed->host || parsed->host->text.empty()) return std::unexpected("missing host");
  const bool bare_path = parsed->path.empty() || (!parsed->opaque_path && parsed->path == std::vector<std::string>{""});
  if (!bare_path || parsed->query || parsed->fragment) {
    return std::unexpected("a proxy address has no path, query or fragment");
  }

  ProxyAddress out;
  out.scheme = std::string(scheme->canonical);
  // Credentials are stored decoded: "p%40ss" in the address becomes "p@ss".
  out.username = url::percent_decode(parsed->username);
  out.password = url::percent_decode(parsed->password);
  if (parsed->is_special()) {
    out.host = parsed->host->text;
  } else {
    // The socks schemes are not special, so their host came through as an
    // opaque host: read it again as a network host name (case, IDNA, IPv4
    // forms), exactly as for http.
    auto host = url::parse_host(parsed->host->text, true);
    if (!host) return std::unexpected(host.error().reason);
    out.host = host->text;
  }
  // http and https drop their default port while parsing; it comes back here.
  out.port = parsed->port.value_or(scheme->default_port);
  return out;
}

EnvLookup process_environment() {
  // getenv needs a terminated string, which a view doesn't promise. The value is copied because
  // later changes to the environment may overwrite the buffer.
  return [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  };
}

ProxyChoice choose_proxy(std::string_view setting, const EnvLookup& env) {
  ProxyChoice choice;
  const auto trimmed = util::utf8::trim(setting);
  // A setting that fails to parse still ends the search: its reason is recorded and `proxy` stays
  // empty, so a mistyped setting never falls back to the environment.
  if (!trimmed.empty()) {
    auto proxy = parse_proxy(trimmed);
    if (proxy) {
      choice.proxy = std::move(*proxy);
    } else {
      choice.unusable_setting = std::move(proxy.error());
    }
    return choice;
  }
  for (const std::string_view name : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
    const auto value = non_blank(env, name);
    if (!value) continue;
    auto proxy = parse_proxy(*value);
    if (!proxy) {
      // "proxy.example:3128" reads as a URL of the scheme "proxy.example":
      // name what is really missing.
      std::string reason = value->find("://") == std::string::npos ? "missing scheme such as http://" : proxy.error();
      choice.ignored_variables.push_back({std::string(name), std::move(reason)});
      continue;
    }
    choice.proxy = std::move(*proxy);
    break;
  }
  // Reached only without a setting, so the exception list applies just to a proxy taken from the
  // environment. A blank NO_PROXY gives way to no_proxy.
  if (choice.proxy) {
    if (auto hosts = non_blank(env, "NO_PROXY")) {
      choice.no_proxy = std::move(*hosts);
    } else if (auto lower = non_blank(env, "no_proxy")) {
      choice.no_proxy = std::move(*lower);
    }
  }
  return choice;
}

}  // namespace lvkw_core::net
