/*
 * Turns messages into Server-Sent Events text and queues them for each open channel. Producers
 * append through reply() and event() under one mutex, and stream threads take frames out with
 * next(), sleeping on a shared condition variable. stop() sets a flag that ends waits but leaves
 * the queues in place.
 */
#include "tests/ui/bridge/channels.hpp"

namespace lvkw_bridge {

namespace json = lvkw_core::util::json;
using json::Json;

std::string sse_frame(std::string_view kind, const Json& data) {
  // Compact JSON has no line break, so one data line carries it whole.
  std::string frame = "event: ";
  frame += kind;
  frame += "\ndata: ";
  frame += json::compact(data);
  frame += "\n\n";
  return frame;
}

std::string Channels::open() {
  std::lock_guard lock(mutex_);
  std::string id = "c" + std::to_string(next_id_++);
  auto& queue = queues_[id];
  queue.push_back(sse_frame("hello", Json{{"channel", id}}));
  // Moved under the same lock that creates the queue, so a new event cannot overtake the waiting
  // ones. A second channel opened later does not get them.
  for (auto& frame : waiting_events_) queue.push_back(std::move(frame));
  waiting_events_.clear();
  changed_.notify_all();
  return id;
}

void Channels::close(const std::string& id) {
  std::lock_guard lock(mutex_);
  queues_.erase(id);
  changed_.notify_all();
}

// The caller must hold mutex_, which is not recursive.
void Channels::push_locked(const std::string& id, std::string frame) {
  const auto it = queues_.find(id);
  if (it == queues_.end()) return;
  it->second.push_back(std::move(frame));
  // Streams of all channels share the condition variable, so waking just one might wake the wrong
  // stream.
  changed_.notify_all();
}

void Channels::reply(const std::string& channel, const Json& message) {
  std::lock_guard lock(mutex_);
  push_locked(channel, sse_frame("reply", message));
}

void Channels::event(const Json& message) {
  std::lock_guard lock(mutex_);
  std::string frame = sse_frame("event", message);
  if (queues_.empty()) {
    waiting_events_.push_back(std::move(frame));
    return;
  }
  for (auto& [id, queue] : queues_) queue.push_back(frame);
  changed_.notify_all();
}

std::optional<std::string> Channels::next(const std::string& id, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  const auto ready = [&] {
    const auto it = queues_.find(id);
    return stopped_ || it == queues_.end() || !it->second.empty();
  };
  changed_.wait_for(lock, timeout, ready);
  // Looked up again because the wait releases the mutex, and close() may have erased the queue
  // meanwhile.
  const auto it = queues_.find(id);
  if (stopped_ || it == queues_.end() || it->second.empty()) return std::nullopt;
  std::string frame = std::move(it->second.front());
  it->second.pop_front();
  return frame;
}

bool Channels::is_open(const std::string& id) const {
  std::lock_guard lock(mutex_);
  return !stopped_ && queues_.contains(id);
}

void Channels::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  changed_.notify_all();
}

}  // namespace lvkw_bridge
