// The network of a test world: the fetch map of the world's `fetch.json`
// (tests/support/fetch_map.hpp), always under the host policy, whose
// entries can be replaced while it is in use, with slowdowns by address and
// a record of every address asked for.
//
//   auto fetcher = lvkw_test::WorldFetcher::open(world_dir);
//   (*fetcher)->replace(Json{{"https://example.org/i.xml", {{"file", "v2.xml"}}}});
//   (*fetcher)->slow_down("example.org", 200ms);
//
// An address nobody serves answers Network "{url}: HTTP 404". Files named by
// entries are relative to the world's folder.
//
// Thread-safe: every member may be called from any thread, also while
// fetches run.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/net.hpp"
#include "core/util/json.hpp"
#include "tests/support/fake_fetcher.hpp"

namespace lvkw_test {

class WorldFetcher final : public lvkw_core::net::Fetcher {
 public:
  // The world's fetch.json; a world without one serves nothing.
  static std::expected<std::shared_ptr<WorldFetcher>, std::string> open(const std::filesystem::path& world);

  // Replaces the answers of these addresses ({address: entry}) from now on.
  // Nothing changes when one entry is wrong.
  std::expected<void, std::string> replace(const lvkw_core::util::json::Json& entries);

  // Holds every fetch whose address contains `match` for `delay` before it
  // is answered (zero: no longer).
  void slow_down(std::string match, std::chrono::milliseconds delay);

  // Every address asked for, in order.
  std::vector<std::string> fetched() const;

  // Ends every wait at once, for good: the program is stopping.
  void stop();

  lvkw_core::Result<std::string> get(std::string_view url, std::uint64_t max_bytes) const override;
  lvkw_core::Result<std::string> get_watched(std::string_view url, std::uint64_t max_bytes,
                                             const std::atomic<bool>& cancel) const override;

  WorldFetcher(std::shared_ptr<FakeFetcher> inner, std::filesystem::path base);

 private:
  // Waits out the slowdowns of `url`; false when cancelled.
  bool wait_slowdown(std::string_view url, const std::atomic<bool>* cancel) const;

  std::shared_ptr<FakeFetcher> inner_;
  std::filesystem::path base_;
  mutable std::mutex mutex_;
  mutable std::condition_variable stopped_cv_;
  std::vector<std::pair<std::string, std::chrono::milliseconds>> slowdowns_;
  bool stopped_ = false;
};

}  // namespace lvkw_test
