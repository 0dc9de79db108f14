// The desktop side of the application as the command layer sees it: events
// to the page, the desktop opener, the native folder dialog, ending the
// program. The window shell implements it; tests record it.
//
// Thread safety: every member may be called from any thread; the shell moves
// what needs its own thread there itself.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/util/json.hpp"

namespace lvkw_app {

// What a folder dialog answers: the chosen folder's path as text, or nothing
// when the user cancelled.
using FolderChoice = std::optional<std::string>;

class FolderWait;

// The sending end of one folder dialog's answer. Move-only and used at most
// once; destroying it unsent tells the waiting side at once that the answer
// went away.
class FolderDone {
 public:
  FolderDone(FolderDone&& other) noexcept : promise_(std::exchange(other.promise_, std::nullopt)) {}
  FolderDone& operator=(FolderDone&& other) noexcept;
  ~FolderDone() = default;

  // Sends the answer; a second call, or a call on a moved-from end, does nothing.
  void operator()(FolderChoice choice);

 private:
  friend std::pair<FolderDone, FolderWait> folder_channel();
  explicit FolderDone(std::promise<FolderChoice> promise) : promise_(std::move(promise)) {}
  std::optional<std::promise<FolderChoice>> promise_;
};

// The receiving end.
class FolderWait {
 public:
  // The answer when it came within `timeout`; nothing when the time ran out
  // or the sending end went away unsent (then without waiting further).
  std::optional<FolderChoice> wait_for(std::chrono::milliseconds timeout);

 private:
  friend std::pair<FolderDone, FolderWait> folder_channel();
  explicit FolderWait(std::future<FolderChoice> answer) : answer_(std::move(answer)) {}
  std::future<FolderChoice> answer_;
};

// A new channel for one dialog.
std::pair<FolderDone, FolderWait> folder_channel();

class Host {
 public:
  virtual ~Host() = default;

  // Sends an event to the page; failures are ignored.
  virtual void emit(std::string_view event, const lvkw_core::util::json::Json& payload) = 0;

  // The desktop opener: nothing on success, else the opener's error text.
  virtual std::expected<void, std::string> open_url(std::string_view address) = 0;
  // Opens a file or bundle detached from the application.
  virtual std::expected<void, std::string> open_detached(const std::filesystem::path& path) = 0;
  // Shows one item in the file manager.
  virtual std::expected<void, std::string> reveal(const std::filesystem::path& path) = 0;

  // Posts a folder dialog with this title to the interface thread. False when
  // the job cannot be posted (`done` is then destroyed unsent); otherwise
  // `done` is called once, later, with the choice, or destroyed unsent when
  // the dialog goes away without an answer.
  virtual bool post_folder_dialog(std::string title, FolderDone done) = 0;

  // Ends the program with this status.
  virtual void exit(int status) = 0;
};

}  // namespace lvkw_app
