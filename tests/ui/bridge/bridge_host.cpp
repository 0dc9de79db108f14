#include "tests/ui/bridge/bridge_host.hpp"

namespace lvkw_bridge {

using lvkw_core::util::json::Json;

void BridgeHost::emit(std::string_view event, const Json& payload) {
  {
    std::unique_lock lock(mutex_);
    const auto it = pacing_.find(event);
    if (it != pacing_.end()) {
      const auto delay = it->second;
      stopped_cv_.wait_for(lock, delay, [this] { return stopped_; });
    }
  }
  recorded_.emit(event, payload);  // waits here while the event is held
  channels_.event(Json{{"name", event}, {"payload", payload}});
}

std::expected<void, std::string> BridgeHost::open_url(std::string_view address) { return recorded_.open_url(address); }

std::expected<void, std::string> BridgeHost::open_detached(const std::filesystem::path& path) {
  return recorded_.open_detached(path);
}

std::expected<void, std::string> BridgeHost::reveal(const std::filesystem::path& path) {
  return recorded_.reveal(path);
}

bool BridgeHost::post_folder_dialog(std::string title, lvkw_app::FolderDone done) {
  return ui_.post([this, title = std::move(title), done = std::move(done)]() mutable {
    recorded_.post_folder_dialog(std::move(title), std::move(done));
  });
}

void BridgeHost::exit(int status) { recorded_.exit(status); }

void BridgeHost::record_update(std::string_view kind, const std::filesystem::path& target,
                               const std::filesystem::path& file) {
  recorded_.record_call("apply_update",
                        Json{{"kind", std::string(kind)}, {"target", target.string()}, {"file", file.string()}});
}

void BridgeHost::queue_folder(std::optional<std::string> path) {
  recorded_.queue_folder(path ? lvkw_test::FolderAnswer::chosen(std::move(*path))
                              : lvkw_test::FolderAnswer::cancelled());
}

void BridgeHost::pace(std::string event, std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  if (delay.count() > 0) {
    pacing_.insert_or_assign(std::move(event), delay);
  } else {
    pacing_.erase(event);
  }
}

void BridgeHost::hold_event(std::string event, std::size_t skip) { recorded_.hold_event(std::move(event), skip); }

void BridgeHost::release_event() { recorded_.release_hold(); }

Json BridgeHost::calls() const {
  Json out = Json::array();
  for (const auto& entry : recorded_.log()) {
    if (entry.kind != lvkw_test::RecordingHost::Entry::Kind::Call) continue;
    out.push_back(Json{{"call", entry.name}, {"args", Json::array({entry.payload})}});
  }
  return out;
}

void BridgeHost::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    pacing_.clear();
  }
  stopped_cv_.notify_all();
  recorded_.release_all();
}

}  // namespace lvkw_bridge
