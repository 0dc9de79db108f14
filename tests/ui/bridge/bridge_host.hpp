// The bench's Host: desktop calls recorded in order (exit does not end the
// bench), folder dialogs answered from a queue on the interface thread, and
// events put on the pages' channels, optionally paced or held by name.
// Events come from the working threads, so pacing or holding one slows or
// pauses the run, backup or restore that sends it.
//
// Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "app/host.hpp"
#include "tests/support/recording_host.hpp"
#include "tests/ui/bridge/channels.hpp"
#include "tests/ui/bridge/ui_thread.hpp"

namespace lvkw_bridge {

class BridgeHost final : public lvkw_app::Host {
 public:
  BridgeHost(Channels& channels, UiThread& ui) : channels_(channels), ui_(ui) {}

  void emit(std::string_view event, const lvkw_core::util::json::Json& payload) override;
  std::expected<void, std::string> open_url(std::string_view address) override;
  std::expected<void, std::string> open_detached(const std::filesystem::path& path) override;
  std::expected<void, std::string> reveal(const std::filesystem::path& path) override;
  bool post_folder_dialog(std::string title, lvkw_app::FolderDone done) override;
  void exit(int status) override;

  // The next folder dialog's answer: a path, or the user cancels (nothing).
  void queue_folder(std::optional<std::string> path);
  // Every event of this name waits `delay` before it is sent (zero: no more).
  void pace(std::string event, std::chrono::milliseconds delay);
  // Holds events of this name once `skip` of them passed, until release.
  void hold_event(std::string event, std::size_t skip);
  void release_event();

  // Records an update that the self-update command would put in place, so
  // the bench's own program is never replaced.
  void record_update(std::string_view kind, const std::filesystem::path& target, const std::filesystem::path& file);

  // The desktop calls so far: [{"call", "args": [value]}], in order.
  lvkw_core::util::json::Json calls() const;

  // Opens every hold and ends every pause: the bench is stopping.
  void stop();

 private:
  Channels& channels_;
  UiThread& ui_;
  lvkw_test::RecordingHost recorded_;
  mutable std::mutex mutex_;
  std::condition_variable stopped_cv_;
  std::map<std::string, std::chrono::milliseconds, std::less<>> pacing_;
  bool stopped_ = false;
};

}  // namespace lvkw_bridge
