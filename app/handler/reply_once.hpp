// The answer of one invocation, sent exactly once. A handler that threw is
// answered by the dispatcher; an invocation whose answer was dropped (a task
// the runtime discarded unrun) is answered when this guard is destroyed.
#pragma once

#include <functional>
#include <utility>

#include "app/handler/outcome.hpp"

namespace lvkw_app {

using Reply = std::move_only_function<void(Outcome)>;

inline constexpr const char* kNoAnswerText = "command ended without an answer";

class ReplyOnce {
 public:
  explicit ReplyOnce(Reply reply) : reply_(std::move(reply)) {}
  ReplyOnce(ReplyOnce&& other) noexcept : reply_(std::exchange(other.reply_, nullptr)) {}
  ReplyOnce& operator=(ReplyOnce&&) = delete;
  ReplyOnce(const ReplyOnce&) = delete;
  ~ReplyOnce();

  // Sends the first outcome given; later ones are dropped.
  void operator()(Outcome outcome);

 private:
  Reply reply_;
};

}  // namespace lvkw_app
