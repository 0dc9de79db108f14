// The pages' ordered channels: each open event stream is one channel, and
// every message for it (a command's reply, an event) waits in its queue in
// the order it was produced until the stream writes it.
//
// Events go to every open channel; while none is open they wait for the
// next one to open, so an event sent before the page loaded still arrives.
// A reply goes to the channel its command came on, and is dropped when that
// channel has closed.
//
// Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/util/json.hpp"

namespace lvkw_bridge {

class Channels {
 public:
  // Opens a channel; its queue starts with `hello` {"channel": id}, then the
  // events that waited for a channel.
  std::string open();
  void close(const std::string& id);

  void reply(const std::string& channel, const lvkw_core::util::json::Json& message);
  void event(const lvkw_core::util::json::Json& message);

  // The next frame of the channel ("event: kind\ndata: json\n\n"), waiting
  // up to `timeout`; nothing at the timeout, and for a closed channel or
  // once stopped.
  std::optional<std::string> next(const std::string& id, std::chrono::milliseconds timeout);
  bool is_open(const std::string& id) const;

  // Ends every wait; streams end at their next call.
  void stop();

 private:
  void push_locked(const std::string& id, std::string frame);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::deque<std::string>> queues_;
  std::vector<std::string> waiting_events_;
  std::uint64_t next_id_ = 1;
  bool stopped_ = false;
};

// One Server-Sent Events frame.
std::string sse_frame(std::string_view kind, const lvkw_core::util::json::Json& data);

}  // namespace lvkw_bridge
