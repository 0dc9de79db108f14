/*
 * Wraps another fetcher so that a load reports its downloads as lines of text and starts no new
 * ones after a deadline. The constructor fixes the deadline; get checks it, reports, forwards and
 * counts failures, and get_watched takes the same path.
 */
#include "app/progress_fetcher.hpp"

#include <fmt/format.h>

#include <utility>

namespace lvkw_app {

using lvkw_core::Error;
using lvkw_core::Result;

std::string_view shown_address(std::string_view url) {
  while (url.starts_with("https://")) url.remove_prefix(8);
  while (url.starts_with("http://")) url.remove_prefix(7);
  return url;
}

ProgressFetcher::ProgressFetcher(std::shared_ptr<const lvkw_core::net::Fetcher> inner,
                                 lvkw_core::detect::MonotonicClock clock, ProgressSink sink)
    : inner_(std::move(inner)), clock_(std::move(clock)), sink_(std::move(sink)), deadline_(clock_() + kStartBudget) {}

Result<std::string> ProgressFetcher::get(std::string_view url, std::uint64_t max_bytes) const {
  const std::string_view shown = shown_address(url);
  // The budget is checked only before a download starts; one already running is not cut short and
  // may end after the deadline.
  if (clock_() > deadline_) {
    return std::unexpected(
        Error::network(fmt::format("{}: skipped, the {} s start budget is used up", shown, kStartBudget.count())));
  }
  send(fmt::format("Fetching {} \u2026", shown));
  auto body = inner_->get(url, max_bytes);
  if (!body) {
    send(fmt::format("Failed: {} ({})", shown, body.error().message()));
    // fetch_add returns the count before the addition, so 2 means the third failure. Exactly one
    // thread sees that value, which keeps the hint to one line per load.
    if (failures_.fetch_add(1) == 2) send(kProxyHint);
  }
  return body;
}

Result<std::string> ProgressFetcher::get_watched(std::string_view url, std::uint64_t max_bytes,
                                                 const std::atomic<bool>&) const {
  return get(url, max_bytes);
}

void ProgressFetcher::send(std::string_view line) const {
  if (!sink_) return;
  // A line that cannot be shown must not cost the load its source.
  try {
    sink_(line);
  } catch (...) {
  }
}

}  // namespace lvkw_app
