// The command layer's runtime on plain threads: a pool for command tasks, a
// pool for their blocking work, and the one-permit FIFO lock behind the
// catalog gate. A task that waits for blocking work blocks only its own
// thread; each pool grows on demand, so waiting tasks never starve the others
// until the thread limit is reached, and then further jobs wait their turn in
// order. A task that may wait out a whole catalog build parks first: its
// thread then stands outside the limit, so any number of such waiters leaves
// the other tasks their threads.
//
// Thread safety: every member may be called from any thread. A pool's or the
// runtime's destructor must not run on one of its own threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace lvkw_app {

using Job = std::move_only_function<void()>;

// Threads that start on demand up to a limit and end after they have been
// idle for a while. Jobs beyond the limit wait in FIFO order.
class ElasticPool {
 public:
  struct Limits {
    std::size_t max_threads = 64;
    std::chrono::milliseconds idle_timeout{5000};
  };

  // A job's long wait outside the thread limit, from park() until this ends.
  class Parked {
   public:
    Parked() = default;
    Parked(Parked&& other) noexcept : pool_(std::exchange(other.pool_, nullptr)) {}
    Parked& operator=(Parked&&) = delete;
    Parked(const Parked&) = delete;
    Parked& operator=(const Parked&) = delete;
    ~Parked();
    // False when park() was called off the pool, or while it stopped.
    bool active() const { return pool_ != nullptr; }

   private:
    friend class ElasticPool;
    explicit Parked(ElasticPool* pool) : pool_(pool) {}
    ElasticPool* pool_ = nullptr;
  };

  ElasticPool() : ElasticPool(Limits{}) {}
  explicit ElasticPool(Limits limits);
  ~ElasticPool() { shutdown(); }

  // Stops taking work, drops the jobs that have not started, wakes every idle
  // thread at once and joins them all: it waits for running jobs, never for
  // the idle timeout. Later calls, and later submits, find the pool stopped.
  void shutdown();

  ElasticPool(const ElasticPool&) = delete;
  ElasticPool& operator=(const ElasticPool&) = delete;

  // Queues the job; false (and the job destroyed unrun) once the pool is
  // being destroyed.
  bool submit(Job job);

  // Called by a job before a wait that may be long: until the guard ends,
  // its thread does not count against the thread limit, and a queued job
  // gets a new thread meanwhile. Once the wait is over the thread counts
  // again; a pool left above its limit shrinks back as its threads finish
  // their jobs. On a thread that is not one of this pool's it does nothing.
  [[nodiscard]] Parked park();

  // Threads alive now, busy, idle or parked.
  std::size_t thread_count() const;
  // Waits until at most `count` threads are alive; false at the timeout.
  bool wait_for_thread_count(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  void work(std::list<std::thread>::iterator self);
  void reap_finished(std::unique_lock<std::mutex>& lock);
  // With mu_ held: whether a queued job finds no idle thread while the pool
  // may grow; starting one more thread (false when none can be had); whether
  // the caller is one of the pool's threads.
  bool wants_thread() const;
  bool start_thread();
  bool on_own_thread() const;
  void unpark();

  Limits limits_;
  mutable std::mutex mu_;
  std::condition_variable work_ready_;          // jobs queued or stopping
  mutable std::condition_variable thread_gone_;  // a thread ended
  std::deque<Job> queue_;
  std::list<std::thread> threads_;
  std::vector<std::list<std::thread>::iterator> finished_;  // ended, not yet joined
  std::size_t alive_ = 0;
  std::size_t idle_ = 0;
  std::size_t parked_ = 0;  // alive, busy, and outside the limit
  bool stopping_ = false;
};

// A blocking job that did not give its value: it threw, or the runtime
// dropped it unrun.
class TaskFailure {
 public:
  explicit TaskFailure(std::string what) : what_(std::move(what)) {}
  const std::string& what() const { return what_; }
  // "background task failed: {what}", the text a command answers with.
  std::string message() const { return "background task failed: " + what_; }
  friend bool operator==(const TaskFailure&, const TaskFailure&) = default;

 private:
  std::string what_;
};

inline constexpr const char* kDroppedTaskText = "the task was dropped before it ran";

template <class T>
using TaskResult = std::expected<T, TaskFailure>;

class Runtime {
 public:
  Runtime() : Runtime(ElasticPool::Limits{}) {}
  // Both pools get the same limits.
  explicit Runtime(ElasticPool::Limits limits);
  // Joins the tasks first, while blocking work can still be handed over,
  // then the blocking work; a late spawn from blocking work is refused.
  ~Runtime();

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs the task on the task pool. An exception escaping the task is
  // swallowed: a task answers for itself. False once the runtime is being
  // destroyed.
  bool spawn(Job task);

  // Runs `f` on the blocking pool and waits for it: its value, or the failure
  // when it threw or was dropped.
  template <class F>
  auto run_blocking(F&& f) -> TaskResult<std::invoke_result_t<std::decay_t<F>&>>;

  ElasticPool& tasks() { return tasks_; }
  ElasticPool& blocking() { return blocking_; }

 private:
  ElasticPool blocking_;
  ElasticPool tasks_;
};

// A lock with one permit, handed out in the order it was asked for.
class FifoLock {
 public:
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept;
    ~Guard() { release(); }
    // Gives the permit back now; a later release or the destructor does nothing.
    void release();
    bool held() const { return lock_ != nullptr; }

   private:
    friend class FifoLock;
    explicit Guard(FifoLock* lock) : lock_(lock) {}
    FifoLock* lock_ = nullptr;
  };

  FifoLock() = default;
  FifoLock(const FifoLock&) = delete;
  FifoLock& operator=(const FifoLock&) = delete;

  // Waits for the permit behind every earlier caller.
  [[nodiscard]] Guard acquire();
  // The permit when it is free and nobody waits for it.
  [[nodiscard]] std::optional<Guard> try_acquire();

  // Waits until at least `count` callers wait behind the holder; false at the
  // timeout. Lets a test line callers up in a known order.
  bool wait_for_waiters(std::size_t count, std::chrono::milliseconds timeout);

 private:
  // One caller in line; it lives on that caller's stack while it waits.
  struct Waiter {
    std::condition_variable turn;
    bool granted = false;
  };

  // Hands the permit straight to the first in line, waking only that one.
  void unlock();

  std::mutex mu_;
  std::condition_variable queued_;  // a caller joined the line
  std::deque<Waiter*> line_;
  bool held_ = false;
};

// ---- implementation of the template -------------------------------------

template <class F>
auto Runtime::run_blocking(F&& f) -> TaskResult<std::invoke_result_t<std::decay_t<F>&>> {
  using T = std::invoke_result_t<std::decay_t<F>&>;
  static_assert(!std::is_reference_v<T>, "blocking work gives values, not references into its thread");
  std::promise<TaskResult<T>> promise;
  std::future<TaskResult<T>> answer = promise.get_future();
  blocking_.submit([fn = std::forward<F>(f), promise = std::move(promise)]() mutable {
    try {
      if constexpr (std::is_void_v<T>) {
        fn();
        promise.set_value(TaskResult<T>{});
      } else {
        promise.set_value(TaskResult<T>(fn()));
      }
    } catch (const std::exception& e) {
      promise.set_value(std::unexpected(TaskFailure(e.what())));
    } catch (...) {
      promise.set_value(std::unexpected(TaskFailure("unknown exception")));
    }
  });
  // A job dropped unrun destroys its promise, which wakes this wait at once.
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::unexpected(TaskFailure(kDroppedTaskText));
  }
}

}  // namespace lvkw_app
