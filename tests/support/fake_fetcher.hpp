// FakeFetcher: the Fetcher for every test above the HTTPS layer.
//
//   lvkw_test::FakeFetcher fetcher;
//   fetcher.serve("https://github.com/i.xml", index_bytes)
//          .fail("https://reapack.com/x", lvkw_core::Error::network("..."));
//   ... code under test calls fetcher.get(...) / get_watched(...) ...
//   EXPECT_EQ(fetcher.count("https://github.com/i.xml"), 1u);
//
// Contract, as the real fetcher keeps it:
// - an address is matched by its exact text, as passed to get/get_watched;
// - a served body longer than max_bytes fails with Network
//   "{url}: the response body is larger than request limit: {max_bytes}";
// - an address nobody served fails with Network "{url}: HTTP 404";
// - get_watched returns Cancelled "cancelled" when the cancel flag is set
//   while the call is held at the gate (an answer that is ready wins).
// It does not apply the host policy: tests of the gate use the real one.
//
// Observations: the call log (address, limit, watched or not, in call
// order), the number of calls in flight now and the most ever in flight.
// With a gate set, every call counts as in flight and waits until the test
// opens the gate, which lets a test see how many calls run at once. A delay
// set for an address holds its calls that long before the gate.
//
// Thread-safe: every member may be called from any thread. Answers and
// delays may also be replaced while calls are in flight (a world's fetch map
// changes under a running command): a call takes the answer that stands
// when its delay and gate are over.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/net.hpp"
#include "tests/support/gate.hpp"

namespace lvkw_test {

class FakeFetcher final : public lvkw_core::net::Fetcher {
 public:
  struct Call {
    std::string url;
    std::uint64_t max_bytes = 0;
    bool watched = false;
  };

  // Answers `url` with `body` (replacing an earlier answer).
  FakeFetcher& serve(std::string url, std::string body);
  // Answers `url` with `error`.
  FakeFetcher& fail(std::string url, lvkw_core::Error error);
  // Answers `url` as the real fetcher answers an HTTP status it does not
  // accept: Network "{url}: HTTP {status}".
  FakeFetcher& status(std::string url, int status);
  // Holds every later call at `gate` until it opens (null: no gate).
  FakeFetcher& hold_at(std::shared_ptr<Gate> gate);
  // Holds every later call of `url` for `delay` (zero: none).
  FakeFetcher& delay(std::string url, std::chrono::milliseconds delay);
  // Answers each call only after net::check_url passed its address.
  FakeFetcher& check_policy(bool on);
  // Opens every gate this fetcher was ever told to hold at, so that no call
  // stays held (the app fixture's teardown, also after a failed assertion).
  void open_gates() const;

  lvkw_core::Result<std::string> get(std::string_view url, std::uint64_t max_bytes) const override;
  lvkw_core::Result<std::string> get_watched(std::string_view url, std::uint64_t max_bytes,
                                             const std::atomic<bool>& cancel) const override;

  std::vector<Call> calls() const;
  std::size_t count(std::string_view url) const;  // calls of that address
  int in_flight() const { return in_flight_.load(); }
  int max_in_flight() const { return max_in_flight_.load(); }

 private:
  lvkw_core::Result<std::string> answer(std::string_view url, std::uint64_t max_bytes, bool watched,
                                        const std::atomic<bool>* cancel) const;

  // Waits out the address's delay, then the gate; false when cancelled.
  bool hold(std::string_view url, const std::atomic<bool>* cancel) const;

  mutable std::mutex mutex_;
  std::map<std::string, lvkw_core::Result<std::string>, std::less<>> answers_;
  std::map<std::string, std::chrono::milliseconds, std::less<>> delays_;
  std::shared_ptr<Gate> gate_;
  std::vector<std::shared_ptr<Gate>> all_gates_;  // every gate given to hold_at
  bool check_policy_ = false;
  mutable std::vector<Call> calls_;
  mutable std::atomic<int> in_flight_{0};
  mutable std::atomic<int> max_in_flight_{0};
};

}  // namespace lvkw_test
