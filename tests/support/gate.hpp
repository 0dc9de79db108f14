// A one-way gate for tests: callers wait at it until the test opens it.
// Thread-safe; once open it stays open.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace lvkw_test {

class Gate {
 public:
  void open();
  bool is_open() const;
  void wait() const;
  // True when the gate opened within `timeout`.
  bool wait_for(std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable opened_;
  bool open_ = false;
};

}  // namespace lvkw_test
