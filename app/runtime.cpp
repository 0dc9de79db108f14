#include "app/runtime.hpp"

#include <algorithm>
#include <system_error>

namespace lvkw_app {

ElasticPool::ElasticPool(Limits limits) : limits_(limits) {
  if (limits_.max_threads == 0) limits_.max_threads = 1;
}

void ElasticPool::shutdown() {
  std::deque<Job> dropped;
  std::list<std::thread> threads;
  {
    std::unique_lock lock(mu_);
    stopping_ = true;
    dropped.swap(queue_);
  }
  work_ready_.notify_all();
  // Dropped jobs are destroyed outside the lock: their destructors may answer
  // someone (a broken promise, a reply guard).
  dropped.clear();
  {
    std::unique_lock lock(mu_);
    // No thread starts once stopping_ is set; the list is final.
    threads.swap(threads_);
    finished_.clear();
  }
  for (auto& thread : threads) {
    if (thread.joinable()) thread.join();
  }
}

bool ElasticPool::submit(Job job) {
  std::unique_lock lock(mu_);
  reap_finished(lock);
  // Checked after reaping, which lets the lock go for a moment: a job running
  // on this pool may submit while the destructor has begun.
  if (stopping_) {
    lock.unlock();
    return false;  // `job` is destroyed unrun on return
  }
  queue_.push_back(std::move(job));
  if (!wants_thread() || start_thread()) {
    work_ready_.notify_one();
    return true;
  }
  // No thread to be had: the job waits for a busy thread, or is refused when
  // there is none.
  if (alive_ == 0) {
    Job refused = std::move(queue_.back());
    queue_.pop_back();
    lock.unlock();
    return false;
  }
  return true;
}

bool ElasticPool::wants_thread() const {
  return queue_.size() > idle_ && alive_ - parked_ < limits_.max_threads;
}

bool ElasticPool::start_thread() {
  threads_.emplace_front();
  auto self = threads_.begin();
  try {
    *self = std::thread([this, self] { work(self); });
  } catch (const std::system_error&) {
    threads_.erase(self);
    return false;
  }
  ++alive_;
  return true;
}

bool ElasticPool::on_own_thread() const {
  // A thread's entry is filled in under mu_ before its first job runs.
  const auto me = std::this_thread::get_id();
  return std::any_of(threads_.begin(), threads_.end(), [&](const std::thread& t) { return t.get_id() == me; });
}

ElasticPool::Parked ElasticPool::park() {
  std::lock_guard lock(mu_);
  if (stopping_ || !on_own_thread()) return Parked();
  ++parked_;
  // Without a thread to be had, queued jobs wait for a busy one as before.
  if (wants_thread()) start_thread();
  return Parked(this);
}

void ElasticPool::unpark() {
  std::lock_guard lock(mu_);
  --parked_;
}

ElasticPool::Parked::~Parked() {
  if (pool_) pool_->unpark();
}

// Joins the threads that ended on their idle timeout. They have left the
// pool's code by then except for their return, so the join is brief.
void ElasticPool::reap_finished(std::unique_lock<std::mutex>& lock) {
  if (finished_.empty()) return;
  std::list<std::thread> ended;
  for (auto it : finished_) ended.splice(ended.end(), threads_, it);
  finished_.clear();
  lock.unlock();
  for (auto& thread : ended) thread.join();
  lock.lock();
}

void ElasticPool::work(std::list<std::thread>::iterator self) {
  std::unique_lock lock(mu_);
  for (;;) {
    // Above the limit since a parked job went back to work: shrink back.
    if (alive_ - parked_ > limits_.max_threads) break;
    ++idle_;
    const bool woke = work_ready_.wait_for(lock, limits_.idle_timeout, [&] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_ || !woke) break;
    Job job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
      // A job answers for itself; nothing may end the worker.
    }
    job = nullptr;  // its captures go before the lock is taken again
    lock.lock();
  }
  --alive_;
  if (!stopping_) finished_.push_back(self);
  thread_gone_.notify_all();
}

std::size_t ElasticPool::thread_count() const {
  std::lock_guard lock(mu_);
  return alive_;
}

bool ElasticPool::wait_for_thread_count(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return thread_gone_.wait_for(lock, timeout, [&] { return alive_ <= count; });
}

Runtime::Runtime(ElasticPool::Limits limits) : blocking_(limits), tasks_(limits) {}

Runtime::~Runtime() {
  tasks_.shutdown();
  blocking_.shutdown();
}

bool Runtime::spawn(Job task) { return tasks_.submit(std::move(task)); }

FifoLock::Guard& FifoLock::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    release();
    lock_ = std::exchange(other.lock_, nullptr);
  }
  return *this;
}

void FifoLock::Guard::release() {
  if (FifoLock* lock = std::exchange(lock_, nullptr)) lock->unlock();
}

FifoLock::Guard FifoLock::acquire() {
  std::unique_lock lock(mu_);
  if (!held_ && line_.empty()) {
    held_ = true;
    return Guard(this);
  }
  Waiter me;
  line_.push_back(&me);
  queued_.notify_all();
  me.turn.wait(lock, [&] { return me.granted; });
  return Guard(this);
}

std::optional<FifoLock::Guard> FifoLock::try_acquire() {
  std::lock_guard lock(mu_);
  if (held_ || !line_.empty()) return std::nullopt;
  held_ = true;
  return Guard(this);
}

bool FifoLock::wait_for_waiters(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return queued_.wait_for(lock, timeout, [&] { return line_.size() >= count; });
}

void FifoLock::unlock() {
  std::lock_guard lock(mu_);
  if (line_.empty()) {
    held_ = false;
    return;
  }
  // The permit passes on without ever being free. Notified under the lock:
  // the waiter, and its condition variable, may go as soon as it sees
  // `granted`.
  Waiter* next = line_.front();
  line_.pop_front();
  next->granted = true;
  next->turn.notify_one();
}

}  // namespace lvkw_app
