/*
 * Puts delays, a stop switch and replaceable answers in front of a FakeFetcher. A fetch first sits
 * out the delays that match its address, then goes to the inner fetcher, which holds the answers
 * and the call record. mutex_ guards the slowdowns and the stop flag; it is free during each wait
 * and during the inner fetch, so slow_down and stop can get in.
 */
#include "tests/support/world_fetcher.hpp"

#include <fmt/format.h>

#include "core/util/read_all.hpp"
#include "tests/support/fetch_map.hpp"

namespace lvkw_test {

namespace fs = std::filesystem;
namespace json = lvkw_core::util::json;
using json::Json;

WorldFetcher::WorldFetcher(std::shared_ptr<FakeFetcher> inner, fs::path base)
    : inner_(std::move(inner)), base_(std::move(base)) {}

std::expected<std::shared_ptr<WorldFetcher>, std::string> WorldFetcher::open(const fs::path& world) {
  const fs::path file = world / "fetch.json";
  // Without a file this empty object takes the same path as a parsed map, so the host policy is
  // switched on for it too.
  Json map = Json::object();
  std::error_code ec;
  if (fs::exists(file, ec)) {
    auto text = lvkw_core::util::read(file);
    if (!text) return std::unexpected(fmt::format("fetch map {}: {}", file.string(), text.error().message()));
    auto parsed = json::parse(*text);
    if (!parsed) return std::unexpected(fmt::format("fetch map {}: {}", file.string(), parsed.error().message()));
    map = std::move(*parsed);
  }
  if (!map.is_object()) return std::unexpected(fmt::format("fetch map {}: not a JSON object", file.string()));
  // The application checks every address it fetches; so does a world.
  map["hostPolicy"] = true;
  auto inner = fetch_map_from(map, world);
  if (!inner) return std::unexpected(std::move(inner.error()));
  return std::make_shared<WorldFetcher>(std::move(*inner), world);
}

std::expected<void, std::string> WorldFetcher::replace(const Json& entries) {
  if (!entries.is_object()) return std::unexpected("fetch entries are an object {address: entry}");
  // Checked whole first, on a scratch fetcher, so a bad entry changes nothing.
  FakeFetcher scratch;
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (auto ok = set_fetch_entry(scratch, it.key(), it.value(), base_); !ok) return ok;
  }
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (auto ok = set_fetch_entry(*inner_, it.key(), it.value(), base_); !ok) return ok;
  }
  return {};
}

void WorldFetcher::slow_down(std::string match, std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  // An older delay for the same text goes first, so a repeated call replaces it instead of adding
  // to it.
  std::erase_if(slowdowns_, [&](const auto& entry) { return entry.first == match; });
  if (delay.count() > 0) slowdowns_.emplace_back(std::move(match), delay);
}

std::vector<std::string> WorldFetcher::fetched() const {
  std::vector<std::string> out;
  for (const auto& call : inner_->calls()) out.push_back(call.url);
  return out;
}

void WorldFetcher::stop() {
  {
    // Setting the flag under the lock keeps a waiter from missing the notification between its
    // check and its wait.
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  stopped_cv_.notify_all();
  inner_->open_gates();
}

bool WorldFetcher::wait_slowdown(std::string_view url, const std::atomic<bool>* cancel) const {
  using Clock = std::chrono::steady_clock;
  std::unique_lock lock(mutex_);
  std::chrono::milliseconds delay{0};
  for (const auto& [match, ms] : slowdowns_) {
    if (url.find(match) != std::string_view::npos) delay += ms;
  }
  const auto until = Clock::now() + delay;
  // Short slices, so that a watched fetch notices its cancel flag.
  while (!stopped_ && Clock::now() < until) {
    if (cancel && cancel->load()) return false;
    // The minimum keeps the last slice from overshooting: 25 ms is waited as about 10, 10 and 5.
    stopped_cv_.wait_until(lock, std::min(until, Clock::now() + std::chrono::milliseconds(10)));
  }
  // Checked once more for a cancel during the last slice, or when there was no delay at all. A
  // stop alone gives true, and the fetch goes on.
  return !(cancel && cancel->load());
}

lvkw_core::Result<std::string> WorldFetcher::get(std::string_view url, std::uint64_t max_bytes) const {
  wait_slowdown(url, nullptr);
  return inner_->get(url, max_bytes);
}

lvkw_core::Result<std::string> WorldFetcher::get_watched(std::string_view url, std::uint64_t max_bytes,
                                                         const std::atomic<bool>& cancel) const {
  // A fetch cancelled here does not reach inner_, so fetched() does not list it.
  if (!wait_slowdown(url, &cancel)) return std::unexpected(lvkw_core::Error::cancelled("cancelled"));
  return inner_->get_watched(url, max_bytes, cancel);
}

}  // namespace lvkw_test
