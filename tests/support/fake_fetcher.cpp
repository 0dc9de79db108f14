#include "tests/support/fake_fetcher.hpp"

#include <fmt/format.h>

#include <chrono>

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

FakeFetcher& FakeFetcher::hold_at(std::shared_ptr<Gate> gate) {
  std::lock_guard lock(mutex_);
  gate_ = std::move(gate);
  return *this;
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
  std::shared_ptr<Gate> gate;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back({std::string(url), max_bytes, watched});
    gate = gate_;
  }
  const int now = ++in_flight_;
  for (int seen = max_in_flight_.load(); now > seen && !max_in_flight_.compare_exchange_weak(seen, now);) {
  }
  struct Leave {
    std::atomic<int>& n;
    ~Leave() { --n; }
  } leave{in_flight_};

  if (gate) {
    while (!gate->wait_for(std::chrono::milliseconds(10))) {
      if (cancel && cancel->load()) return std::unexpected(Error::cancelled("cancelled"));
    }
  }
  std::lock_guard lock(mutex_);
  const auto it = answers_.find(url);
  if (it == answers_.end()) return std::unexpected(Error::other(fmt::format("{}: HTTP 404", url)));
  if (it->second && it->second->size() > max_bytes) {
    return std::unexpected(
        Error::network(fmt::format("{}: the response body is larger than request limit: {}", url, max_bytes)));
  }
  return it->second;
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
