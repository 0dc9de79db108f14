/*
 * Carries one folder choice between threads over a promise and a future, with an empty optional
 * marking a used or moved-from sender.
 */
#include "app/host.hpp"

namespace lvkw_app {

FolderDone& FolderDone::operator=(FolderDone&& other) noexcept {
  // Exchanged for nullopt because a plain move would leave the source engaged, and calling it
  // would then throw.
  if (this != &other) promise_ = std::exchange(other.promise_, std::nullopt);
  return *this;
}

void FolderDone::operator()(FolderChoice choice) {
  if (!promise_) return;
  promise_->set_value(std::move(choice));
  promise_.reset();
}

std::optional<FolderChoice> FolderWait::wait_for(std::chrono::milliseconds timeout) {
  // get() uses up the future, so later calls end here; after a timeout it stays valid and can be
  // waited on again.
  if (!answer_.valid()) return std::nullopt;
  if (answer_.wait_for(timeout) != std::future_status::ready) return std::nullopt;
  try {
    return answer_.get();
  } catch (const std::future_error&) {
    return std::nullopt;  // the sending end went away unsent
  }
}

std::pair<FolderDone, FolderWait> folder_channel() {
  std::promise<FolderChoice> promise;
  std::future<FolderChoice> answer = promise.get_future();
  return {FolderDone(std::move(promise)), FolderWait(std::move(answer))};
}

}  // namespace lvkw_app
