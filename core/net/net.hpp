// Fetching over HTTPS. Every download of the system goes through `Fetcher`:
// a GET of one address with a byte limit that returns the whole body, under
// the host policy of core/net/policy.hpp on the first address and on every
// redirect target (redirects are followed here, never by the client). Only a
// final 200 answer is a success. `get_watched` runs the request on a worker
// thread while the caller watches a cancel flag and a stall clock.
//
// TLS verification of peer and host is always on and nothing a user or the
// environment sets turns it off; the client is handed only the serialisation
// of a checked https address.
//
// Thread safety: a Fetcher is shared between threads; both operations may
// run concurrently on one instance.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/net/policy.hpp"
#include "core/net/proxy.hpp"

namespace lvkw_core::net {

// Bodies are raw bytes held in a std::string.
class Fetcher {
 public:
  virtual ~Fetcher() = default;

  // The body of a 200 answer of `url` (after redirects), at most max_bytes long.
  virtual Result<std::string> get(std::string_view url, std::uint64_t max_bytes) const = 0;

  // As get, but gives up with Cancelled "cancelled" once `cancel` is set,
  // and with Network "{url}: no data for 45 s" when no body data arrived for
  // 45 s (the clock starts with the call). Implementations that cannot
  // watch may forward to get.
  virtual Result<std::string> get_watched(std::string_view url, std::uint64_t max_bytes,
                                          const std::atomic<bool>& cancel) const = 0;
};

// The watch of a watched fetch: `stamp` receives the milliseconds since
// `start` at which the last body bytes arrived; once `give_up` is set the
// transfer is stopped (the caller no longer waits for it).
struct Watch {
  std::shared_ptr<std::atomic<std::uint64_t>> stamp;
  std::chrono::steady_clock::time_point start;
  std::shared_ptr<const std::atomic<bool>> give_up;
};

// Tests only: every connection goes to 127.0.0.1:port whatever the address
// says (so test addresses keep their production shape), and the given CA
// is trusted instead of the system store. Verification stays on. Nothing a
// user or the environment sets reaches this.
struct LoopbackRoute {
  std::uint16_t port = 0;  // 0: connect as the address (or the proxy) says
  std::string ca_pem;
};

// The HTTP client with its settings and its connection pool. Copies share
// the pool, so a worker thread's copy reuses the same connections.
class Agent {
 public:
  struct Settings {
    std::string user_agent;
    std::chrono::milliseconds connect_timeout{0};
    std::chrono::milliseconds overall_timeout{0};
    ProxyChoice proxy;
    std::optional<LoopbackRoute> loopback;
  };

  explicit Agent(Settings settings);
  const Settings& settings() const;

  // Tests only: this agent's settings routed to a loopback server (a new pool).
  Agent with_loopback(LoopbackRoute route) const;

  struct Shared;  // the settings and the pool; defined with the client code

 private:
  friend Result<std::string> fetch_impl(const Agent&, std::string_view, std::uint64_t, const std::optional<Watch>&);
  std::shared_ptr<const Shared> shared_;
};

// The user agent of every request: "LV-Kestrelwarden/1.4.4".
std::string user_agent();

// The agent for a proxy setting (see choose_proxy; a setting that does not
// parse means a direct connection, said once per process on standard
// error, as are environment variables passed over) with the two timeouts in
// seconds.
Agent build_agent_with(std::string_view proxy, std::uint64_t connect_seconds, std::uint64_t overall_seconds);

// The request loop: gate, GET, redirects (at most 8 followed), status, body
// under the byte limit.
Result<std::string> fetch_impl(const Agent& agent, std::string_view url, std::uint64_t max_bytes,
                               const std::optional<Watch>& watch);

class HttpFetcher final : public Fetcher {
 public:
  static constexpr std::chrono::milliseconds kPollInterval{250};
  static constexpr std::chrono::milliseconds kStallLimit{45000};

  // Catalog loads, adding a repository, the self-update check: connect 10 s, overall 60 s.
  static HttpFetcher for_catalog(std::string_view proxy);
  // Plan downloads and installing an update: connect 20 s, overall 600 s.
  static HttpFetcher with_proxy(std::string_view proxy);

  // Tests inject the stall limit through this constructor.
  HttpFetcher(Agent agent, std::chrono::milliseconds stall_limit);

  Result<std::string> get(std::string_view url, std::uint64_t max_bytes) const override;
  Result<std::string> get_watched(std::string_view url, std::uint64_t max_bytes,
                                  const std::atomic<bool>& cancel) const override;

  const Agent& agent() const { return agent_; }

 private:
  Agent agent_;
  std::chrono::milliseconds stall_limit_;
};

// SHA-256 of `bytes` as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

struct Verified {
  std::string bytes;
  std::string sha256;
};

// The bytes with their SHA-256 when `expected` is absent or equals it
// ignoring ASCII case; else Checksum {what, expected lower-cased, found}.
// Blanks around the expected text, or an empty one, are a mismatch.
Result<Verified> verified(std::string_view what, std::string bytes, const std::optional<std::string>& expected);

}  // namespace lvkw_core::net
