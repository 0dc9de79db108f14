// Sets a cancel flag from a thread of its own as soon as a condition holds
// (a file appearing or growing on disk), so a test can cancel in the middle
// of one long write that reports no progress. The thread ends when the
// condition held or the watcher is dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <thread>

namespace lvkw_test {

class CancelWhen {
 public:
  CancelWhen(std::atomic<bool>& flag, std::function<bool()> condition);
  ~CancelWhen();
  CancelWhen(const CancelWhen&) = delete;
  CancelWhen& operator=(const CancelWhen&) = delete;

  // Whether the condition held and the flag was set.
  bool fired() const { return fired_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

// The size of a file (links not followed), 0 when it cannot be read.
std::uintmax_t size_now(const std::filesystem::path& p);

}  // namespace lvkw_test
