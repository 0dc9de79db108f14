/*
 * Keeps one flag under a mutex and wakes the waiters through a condition variable when it turns
 * true.
 */
#include "tests/support/gate.hpp"

namespace lvkw_test {

void Gate::open() {
  {
    std::lock_guard lock(mutex_);
    open_ = true;
  }
  opened_.notify_all();
}

bool Gate::is_open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

void Gate::wait() const {
  std::unique_lock lock(mutex_);
  // The predicate returns at once on an open gate and absorbs spurious wakeups.
  opened_.wait(lock, [this] { return open_; });
}

bool Gate::wait_for(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return opened_.wait_for(lock, timeout, [this] { return open_; });
}

}  // namespace lvkw_test
