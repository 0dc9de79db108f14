/*
 * Hands descriptors to worker threads that call fdatasync and store each outcome. One mutex guards
 * the queue, the count of running flushes and the stop flag; has_work_ wakes workers, and idle_
 * wakes whoever waits for the last flush.
 */
#include "core/util/data_flusher.hpp"

#include <unistd.h>

#include <cerrno>

namespace lvkw_core::util {

DataFlusher::~DataFlusher() {
  {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return jobs_.empty() && running_ == 0; });
    stopping_ = true;
  }
  has_work_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void DataFlusher::queue(int fd, int* result) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back({fd, result});
    // With 2 threads both busy, a new job makes 1 + 2 = 3, more than 2, so a third thread starts.
    if (threads_.size() < kThreads && threads_.size() < jobs_.size() + running_) {
      threads_.emplace_back([this] { work(); });
    }
  }
  has_work_.notify_one();
}

void DataFlusher::wait() {
  std::unique_lock lock(mutex_);
  // An empty queue is not enough: a job leaves it before its flush begins.
  idle_.wait(lock, [&] { return jobs_.empty() && running_ == 0; });
}

void DataFlusher::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    has_work_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // stopping
    const Job job = jobs_.front();
    jobs_.pop_front();
    ++running_;
    lock.unlock();
    int err = 0;
    while (::fdatasync(job.fd) != 0) {
      if (errno != EINTR) {
        err = errno;
        break;
      }
    }
    // The result is stored under the lock, so wait() cannot return before it is visible.
    lock.lock();
    *job.result = err;
    --running_;
    if (jobs_.empty() && running_ == 0) idle_.notify_all();
  }
}

}  // namespace lvkw_core::util
