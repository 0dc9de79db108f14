/*
 * Polls a condition on a background thread, which raises the caller's flag once it holds; the
 * destructor stops and joins that thread, so the flag must outlive the watcher.
 */
#include "tests/support/cancel_when.hpp"

#include <sys/stat.h>

namespace lvkw_test {

CancelWhen::CancelWhen(std::atomic<bool>& flag, std::function<bool()> condition)
    : thread_([this, &flag, condition = std::move(condition)] {
        while (!stop_.load()) {
          if (condition()) {
            // Set before fired_, so a true fired() means the flag was already raised.
            flag.store(true);
            fired_.store(true);
            return;
          }
          std::this_thread::yield();
        }
      }) {}

CancelWhen::~CancelWhen() {
  stop_.store(true);
  thread_.join();
}

std::uintmax_t size_now(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
}

}  // namespace lvkw_test
