// The cancel flag of runs, backups and restores, and reading it inside a
// long copy.
#pragma once

#include <atomic>
#include <cstdint>

namespace lvkw_core::util {

// Process-wide. The cancel command sets it; the command layer clears it
// before a run, a backup or a restore starts. The executor and the backup
// module only read it: between steps and entries, in download workers, in
// watched downloads, while waiting for a child process and within large
// files (CancelPoll).
inline std::atomic<bool> CANCEL{false};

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
