// The cancel request of one run, backup or restore, and reading it inside a
// long copy.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace lvkw_core::util {

// One run's cancel request. Whoever holds the run keeps the source and asks
// through it; the work reads flag() (a plain atomic, cheap to poll and what
// watched downloads take): between steps and entries, in download workers,
// while waiting for a child process and within large files (CancelPoll).
// Each run makes its own, so a request made while nothing runs reaches no
// later run. Copies share one flag.
class CancelSource {
 public:
  CancelSource() : flag_(std::make_shared<std::atomic<bool>>(false)) {}

  void request() const { flag_->store(true, std::memory_order_seq_cst); }
  bool requested() const { return flag_->load(); }
  const std::atomic<bool>& flag() const { return *flag_; }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

// Reads a cancel flag once every few MB of data, so a single large file
// stops soon after the flag is set, without an atomic load per small piece.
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
