// Flushes the data of open files (fdatasync) on a few worker threads while
// the caller goes on writing others: each file waits only for its own pages,
// never for the rest of the file system, and several flushes in flight let
// the file system commit them together.
//
// Thread-safety: one owner calls queue() and wait(); the workers only touch
// the queue and the results they were given.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace lvkw_core::util {

class DataFlusher {
 public:
  static constexpr std::size_t kThreads = 16;

  DataFlusher() = default;
  DataFlusher(const DataFlusher&) = delete;
  DataFlusher& operator=(const DataFlusher&) = delete;
  // Finishes what is queued, then stops the workers.
  ~DataFlusher();

  // Flushes `fd` soon; `*result` becomes 0 or the errno value once done.
  // REQUIRES: `fd` stays open and `result` valid until wait() returns.
  void queue(int fd, int* result);

  // Returns once every queued flush has finished.
  void wait();

 private:
  struct Job {
    int fd;
    int* result;
  };
  void work();

  std::mutex mutex_;
  std::condition_variable has_work_;
  std::condition_variable idle_;
  std::deque<Job> jobs_;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;  // started with the first job
};

}  // namespace lvkw_core::util
