#include "tests/support/fake_fetcher.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/net/policy.hpp"

namespace lvkw_test {

using lvkw_core::Error;
using lvkw_core::Result;

FakeFetcher& FakeFetcher::serve(std::string url, std::string body) {
  std::lock_guard lock(mutex_);
  answers_.insert_or_assign(std::move(url), Result<std::string>(std::move(body)));
  return *this;
}

FakeFetcher& FakeFetcher::fail(std::string url, Error error) {
  std::lock_guard lock(mutex_);
  answers_.insert_or_assign(std::move(url), Result<std::string>(std::unexpected(std::move(error))));
  return *this;
}

FakeFetcher& FakeFetcher::status(std::string url, int status) {
  Error error = Error::network(fmt::format("{}: HTTP {}", url, status));
  return fail(std::move(url), std::move(error));
}

FakeFetcher& FakeFetcher::hold_at(std::shared_ptr<Gate> gate) {
  std::lock_guard lock(mutex_);
  if (gate) all_gates_.push_back(gate);
  gate_ = std::move(gate);
  return *this;
}

FakeFetcher& FakeFetcher::delay(std::string url, std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  if (delay.count() <= 0) {
    delays_.erase(url);
  } else {
    delays_.insert_or_assign(std::move(url), delay);
  }
  return *this;
}

FakeFetcher& FakeFetcher::check_policy(bool on) {
  std::lock_guard lock(mutex_);
  check_policy_ = on;
  return *this;
}

void FakeFetcher::open_gates() const {
  std::vector<std::shared_ptr<Gate>> gates;
  {
    std::lock_guard lock(mutex_);
    gates = all_gates_;
  }
  for (const auto& gate : gates) gate->open();
}

Result<std::string> FakeFetcher::get(std::string_view url, std::uint64_t max_bytes) const {
  return answer(url, max_bytes, false, nullptr);
}

Result<std::string> FakeFetcher::get_watched(std::string_view url, std::uint64_t max_bytes,
                                             const std::atomic<bool>& cancel) const {
  return answer(url, max_bytes, true, &cancel);
}

Result<std::string> FakeFetcher::answer(std::string_view url, std::uint64_t max_bytes, bool watched,
                                        const std::atomic<bool>* cancel) const {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back({std::string(url), max_bytes, watched});
  }
  const int now = ++in_flight_;
  for (int seen = max_in_flight_.load(); now > seen && !max_in_flight_.compare_exchange_weak(seen, now);) {
  }
  struct Leave {
    std::atomic<int>& n;
    ~Leave() { --n; }
  } leave{in_flight_};

  if (!hold(url, cancel)) return std::unexpected(Error::cancelled("cancelled"));
  std::lock_guard lock(mutex_);
  if (check_policy_) {
    if (auto checked = lvkw_core::net::check_url(url); !checked) return std::unexpected(std::move(checked.error()));
  }
  const auto it = answers_.find(url);
  if (it == answers_.end()) return std::unexpected(Error::network(fmt::format("{}: HTTP 404", url)));
  if (it->second && it->second->size() > max_bytes) {
    return std::unexpected(
        Error::network(fmt::format("{}: the response body is larger than request limit: {}", url, max_bytes)));
  }
  return it->second;
}

bool FakeFetcher::hold(std::string_view url, const std::atomic<bool>* cancel) const {
  using Clock = std::chrono::steady_clock;
  std::shared_ptr<Gate> gate;
  std::chrono::milliseconds delay{0};
  {
    std::lock_guard lock(mutex_);
    gate = gate_;
    if (const auto it = delays_.find(url); it != delays_.end()) delay = it->second;
  }
  // Waited in short slices so that a watched call notices its cancel flag.
  constexpr std::chrono::milliseconds kSlice{10};
  const auto cancelled = [&] { return cancel && cancel->load(); };
  for (const auto until = Clock::now() + delay; Clock::now() < until;) {
    if (cancelled()) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(kSlice, until - Clock::now()));
  }
  if (gate) {
    while (!gate->wait_for(kSlice)) {
      if (cancelled()) return false;
    }
  }
  return true;
}

std::vector<FakeFetcher::Call> FakeFetcher::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::size_t FakeFetcher::count(std::string_view url) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& c : calls_) n += c.url == url;
  return n;
}

}  // namespace lvkw_test
