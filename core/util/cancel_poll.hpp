// Reading a cancel flag inside a long copy: once every few MB of data, so a
// single large file stops soon after the flag is set, without an atomic load
// per small piece.
#pragma once

#include <atomic>
#include <cstdint>

namespace lvkw_core::util {

class CancelPoll {
 public:
  static constexpr std::uint64_t kEvery = 4u << 20;

  // `flag` may be null: never cancelled.
  explicit CancelPoll(const std::atomic<bool>* flag) : flag_(flag) {}

  // Counts `bytes` more; true when the flag is read, at least kEvery bytes
  // after the last read, and found set.
  bool cancelled_after(std::uint64_t bytes) {
    if (flag_ == nullptr) return false;
    since_ += bytes;
    if (since_ < kEvery) return false;
    since_ = 0;
    return flag_->load();
  }

 private:
  const std::atomic<bool>* flag_;
  std::uint64_t since_ = 0;
};

}  // namespace lvkw_core::util
