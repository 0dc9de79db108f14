// HttpFetcher: plain and watched fetching on top of fetch_impl, and the
// download checks.
#include "core/net/net.hpp"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/util/hash.hpp"
#include "core/util/text_case.hpp"
#include "core/util/utf8.hpp"

namespace lvkw_core::net {
namespace {

// What a watched fetch shares between the caller and its worker. The worker
// owns a share, so an abandoned worker can still finish safely.
struct WatchedCall {
  // Milliseconds since the call began at which body bytes last arrived. It stays 0 until the first
  // bytes, so time spent connecting counts as idle too.
  std::atomic<std::uint64_t> stamp{0};
  // Set by the caller as it leaves. The worker watches this flag and not the caller's `cancel`,
  // which is a reference that may be gone once get_watched has returned.
  std::atomic<bool> give_up{false};
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;                       // guarded by mutex
  std::optional<Result<std::string>> result;   // guarded by mutex; none if the worker failed
};

}  // namespace

HttpFetcher HttpFetcher::for_catalog(std::string_view proxy) {
  return HttpFetcher(build_agent_with(proxy, 10, 60), kStallLimit);
}

HttpFetcher HttpFetcher::with_proxy(std::string_view proxy) {
  return HttpFetcher(build_agent_with(proxy, 20, 600), kStallLimit);
}

HttpFetcher::HttpFetcher(Agent agent, std::chrono::milliseconds stall_limit)
    : agent_(std::move(agent)), stall_limit_(stall_limit) {}

Result<std::string> HttpFetcher::get(std::string_view url, std::uint64_t max_bytes) const {
  return fetch_impl(agent_, url, max_bytes, std::nullopt);
}

Result<std::string> HttpFetcher::get_watched(std::string_view url, std::uint64_t max_bytes,
                                             const std::atomic<bool>& cancel) const {
  const std::string as_passed = util::utf8::lossy(url);
  auto call = std::make_shared<WatchedCall>();
  const auto start = std::chrono::steady_clock::now();
  // Both pointers aim at members but share ownership of the whole WatchedCall, so the Watch alone
  // keeps the block alive.
  Watch watch{std::shared_ptr<std::atomic<std::uint64_t>>(call, &call->stamp), start,
              std::shared_ptr<const std::atomic<bool>>(call, &call->give_up)};

  try {
    // The thread is detached and may outlive this call and the fetcher, so everything is captured
    // by value; `url` in particular becomes an owned string, since the view's buffer belongs to
    // the caller.
    std::thread([agent = agent_, url = std::string(url), max_bytes, call, watch = std::move(watch)] {
      std::optional<Result<std::string>> result;
      // An exception leaving a thread function would end the process.
      try {
        result = fetch_impl(agent, url, max_bytes, watch);
      } catch (...) {
        // Leaves the slot empty: the caller reports the worker's end.
      }
      {
        // Result and flag change under one lock, so a waiter that sees `finished` also sees the
        // final result, or its lasting absence.
        std::lock_guard lock(call->mutex);
        call->result = std::move(result);
        call->finished = true;
      }
      call->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return std::unexpected(Error::other(as_passed + ": could not start the download thread"));
  }

  std::unique_lock lock(call->mutex);
  for (;;) {
    // A result already waiting wins over a cancel set at the same moment.
    if (call->done.wait_for(lock, kPollInterval, [&] { return call->finished; })) {
      if (call->result) return std::move(*call->result);
      return std::unexpected(Error::other(as_passed + ": download thread ended unexpectedly"));
    }
    if (cancel.load()) {
      call->give_up.store(true);
      return std::unexpected(Error::cancelled("cancelled"));
    }
    const auto elapsed = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    const std::uint64_t last = call->stamp.load(std::memory_order_relaxed);
    // The worker can stamp between the clock reading and this load. With elapsed 1000 and last
    // 1002 a plain unsigned subtraction would wrap to a huge number and look like a stall; here it
    // gives 0.
    const std::uint64_t idle = elapsed > last ? elapsed - last : 0;
    // The limit itself is still tolerated: with 45000 and a last stamp of 12000, elapsed 57000
    // keeps waiting and 57001 gives up. The test runs once per poll, so the end can come about one
    // kPollInterval late.
    if (idle > static_cast<std::uint64_t>(stall_limit_.count())) {
      call->give_up.store(true);
      return std::unexpected(Error::network(
          fmt::format("{}: no data for {} s", as_passed,
                      std::chrono::duration_cast<std::chrono::seconds>(stall_limit_).count())));
    }
  }
}

std::string sha256_hex(std::string_view bytes) { return util::hash::sha256_hex(bytes); }

Result<Verified> verified(std::string_view what, std::string bytes, const std::optional<std::string>& expected) {
  std::string h = sha256_hex(bytes);
  // An absent checksum accepts the bytes and still reports their hash. An empty one has size 0
  // against 64 and falls through to the mismatch, where `expected` is therefore always present.
  if (!expected || (expected->size() == h.size() && util::text_case::iequals_ascii(*expected, h))) {
    return Verified{std::move(bytes), std::move(h)};
  }
  return std::unexpected(Error::checksum(std::string(what), util::text_case::ascii_lower(*expected), std::move(h)));
}

}  // namespace lvkw_core::net
