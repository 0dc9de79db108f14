#include "app/handler/reply_once.hpp"

namespace lvkw_app {

ReplyOnce::~ReplyOnce() {
  if (reply_) (*this)(api_err(kNoAnswerText));
}

void ReplyOnce::operator()(Outcome outcome) {
  // Taken out first: the reply may destroy whatever owns this guard.
  Reply reply = std::exchange(reply_, nullptr);
  if (reply) reply(std::move(outcome));
}

}  // namespace lvkw_app
