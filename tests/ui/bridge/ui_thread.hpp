// The bench's interface thread: one thread that runs posted tasks in order,
// as the window's main loop does. Every dispatch call, every envelope's
// delivery and every folder dialog runs here.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace lvkw_bridge {

class UiThread {
 public:
  using Task = std::move_only_function<void()>;

  UiThread();
  ~UiThread();  // stop()
  UiThread(const UiThread&) = delete;
  UiThread& operator=(const UiThread&) = delete;

  // Queues a task; false (the task destroyed unrun) once stopping.
  bool post(Task task);
  // Lets the running task end, drops the queued ones, joins. Idempotent.
  void stop();

 private:
  void loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace lvkw_bridge
