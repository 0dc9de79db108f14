// The fetcher of a catalog load that goes to the network: it forwards to an
// inner fetcher, tells the loading screen about every download through a
// line of text, and stops starting downloads once the load's start budget of
// 60 s is used up, so that the first page never waits on a slow network for
// long. One is made per load; nothing carries over to the next.
//
// Lines: "Fetching {} …" before each download, "Failed: {} ({})" after each
// failed one, and once per load, at the third failure, a hint about a
// company proxy. Addresses are shown without their "https://" or "http://"
// prefix.
//
// Thread safety: the catalog calls get from several threads at once; the
// failure counter is atomic and lines may arrive in any order.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/detect/running.hpp"
#include "core/net/net.hpp"

namespace lvkw_app {

// Receives each line; it must accept calls from several threads.
using ProgressSink = std::function<void(std::string_view line)>;

class ProgressFetcher final : public lvkw_core::net::Fetcher {
 public:
  static constexpr std::chrono::seconds kStartBudget{60};
  static constexpr std::string_view kProxyHint =
      "Several downloads failed. Behind a company proxy? Set it under Settings \u2192 Network.";

  // The budget starts now, on `clock`.
  ProgressFetcher(std::shared_ptr<const lvkw_core::net::Fetcher> inner, lvkw_core::detect::MonotonicClock clock,
                  ProgressSink sink);

  // Past the budget (strictly): Network "{address}: skipped, the 60 s start
  // budget is used up", with nothing sent and nothing counted. Otherwise the
  // inner fetcher's answer, unchanged.
  lvkw_core::Result<std::string> get(std::string_view url, std::uint64_t max_bytes) const override;
  // The same as get: a catalog load is never cancelled.
  lvkw_core::Result<std::string> get_watched(std::string_view url, std::uint64_t max_bytes,
                                             const std::atomic<bool>& cancel) const override;

  std::uint64_t failures() const { return failures_.load(); }

 private:
  void send(std::string_view line) const;

  std::shared_ptr<const lvkw_core::net::Fetcher> inner_;
  lvkw_core::detect::MonotonicClock clock_;
  ProgressSink sink_;
  std::chrono::steady_clock::time_point deadline_;
  mutable std::atomic<std::uint64_t> failures_{0};
};

// The address as the lines show it: every leading "https://" removed, then
// every leading "http://".
std::string_view shown_address(std::string_view url);

}  // namespace lvkw_app
