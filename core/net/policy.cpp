/*
 * Decides whether an address may be fetched and whether a proxy text is usable. check_url parses
 * the address, refuses by scheme, then by credentials or port, and last asks is_host_allowed,
 * which tries the built-in table before the approved list. That list is process-wide state filled
 * by set_approved_hosts through valid_host, so its entries are already trimmed and lower case and
 * a lookup only has to lower-case its own side. Proxy texts take a separate path through
 * parse_proxy and never touch the host list.
 */
#include "core/net/policy.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "core/net/proxy.hpp"
#include "core/util/text_case.hpp"
#include "core/util/utf8.hpp"

namespace lvkw_core::net {
namespace {

using util::text_case::ascii_lower;

// The process-wide approved hosts: empty at start, replaced whole.
struct Approved {
  std::shared_mutex mutex;
  std::vector<std::string> hosts;
};

// A function-local static is built on first use, and the language makes that safe when several
// threads arrive together.
Approved& approved() {
  static Approved instance;
  return instance;
}

// True for an empty text as well; valid_host has refused empty labels before it asks.
bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return util::text_case::is_ascii_digit(c); });
}

}  // namespace

std::optional<std::string> valid_host(std::string_view host) {
  std::string h = ascii_lower(util::utf8::trim(host));
  // 253 characters is the longest a DNS name can be in text form.
  if (h.empty() || h.size() > 253) return std::nullopt;
  for (const char c : h) {
    if (!util::text_case::is_ascii_alnum(c) && c != '-' && c != '.') return std::nullopt;
  }
  if (h.front() == '-' || h.front() == '.' || h.back() == '-' || h.back() == '.') return std::nullopt;
  if (h.find("..") != std::string::npos || h.find('.') == std::string::npos) return std::nullopt;
  // An all-numeric dotted name would read as an IPv4 address.
  bool every_label_numeric = true;
  for (std::size_t start = 0; start <= h.size();) {
    const std::size_t dot = std::min(h.find('.', start), h.size());
    if (!all_digits(std::string_view(h).substr(start, dot - start))) every_label_numeric = false;
    start = dot + 1;
  }
  if (every_label_numeric) return std::nullopt;
  if (h == "localhost") return std::nullopt;
  // The leading dot makes these match whole labels: "nas.lan" is refused, "my-lan.org" is not.
  for (const std::string_view local : {".localhost", ".local", ".internal", ".lan"}) {
    if (h.ends_with(local)) return std::nullopt;
  }
  return h;
}

// The new list is built before the lock is taken, so readers wait only for the swap and see either
// the old list or the new one, never a mixture. Duplicates are kept.
void set_approved_hosts(const std::vector<std::string>& hosts) {
  std::vector<std::string> fresh;
  fresh.reserve(hosts.size());
  for (const auto& h : hosts) {
    if (auto v = valid_host(h)) fresh.push_back(std::move(*v));
  }
  auto& a = approved();
  {
    std::unique_lock lock(a.mutex);
    a.hosts.swap(fresh);
  }
  // The old list is freed here, outside the lock.
}

bool is_host_allowed(std::string_view host) {
  const std::string h = ascii_lower(host);
  // The built-in table is constant and needs no lock, and no approved list can take a host out of
  // it.
  if (std::find(ALLOWED_HOSTS.begin(), ALLOWED_HOSTS.end(), h) != ALLOWED_HOSTS.end()) return true;
  auto& a = approved();
  std::shared_lock lock(a.mutex);
  return std::find(a.hosts.begin(), a.hosts.end(), h) != a.hosts.end();
}

namespace {
// The address as it was passed in, unless it carries a password: refusals are
// shown to the user and may be logged, so the password is masked then.
std::string shown_address(std::string_view url, const util::url::Url& parsed) {
  if (parsed.password.empty()) return util::utf8::lossy(url);
  util::url::Url masked = parsed;
  masked.password = "***";
  return masked.href();
}
}  // namespace

Result<util::url::Url> check_url(std::string_view url) {
  auto parsed = util::url::parse(url);
  if (!parsed) return std::unexpected(Error::parse("url", parsed.error()));
  if (parsed->scheme != "https") {
    return std::unexpected(Error::host_not_allowed(fmt::format("{} (not https)", shown_address(url, *parsed))));
  }
  // The parser drops the default port of https, so ":443" arrives here as no port and passes,
  // while ":8443" is refused.
  if (!parsed->username.empty() || !parsed->password.empty() || parsed->port) {
    return std::unexpected(Error::host_not_allowed(fmt::format("{} (credentials/port)", shown_address(url, *parsed))));
  }
  const std::string host = ascii_lower(parsed->host_text());
  if (!is_host_allowed(host)) return std::unexpected(Error::host_not_allowed(host));
  return std::move(*parsed);
}

Result<void> check_proxy(std::string_view proxy) {
  const auto trimmed = util::utf8::trim(proxy);
  // Blank means no proxy setting, the same reading choose_proxy gives it, so it is no error.
  if (trimmed.empty()) return {};
  auto parsed = parse_proxy(trimmed);
  if (!parsed) return std::unexpected(Error::unsupported("invalid proxy URL: " + parsed.error()));
  return {};
}

}  // namespace lvkw_core::net
