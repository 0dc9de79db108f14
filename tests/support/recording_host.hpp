// RecordingHost: the Host of every command test. It records, in one ordered
// log, the events the commands send, the calls they make on the desktop side
// and the answers the test routes into it, so a test can check what came
// before what.
//
//   lvkw_test::RecordingHost host;
//   host.queue_folder(lvkw_test::FolderAnswer::path("/tmp/x"));
//   host.set_opener_result(lvkw_test::Opener::Url, std::unexpected("no handler"));
//   host.hold_event("progress", 1);   // lets the first through, holds the second
//   ... commands run ...
//   ASSERT_TRUE(host.wait_held(5s));
//   host.release_hold();
//   EXPECT_TRUE(host.wait_for("apply_done", 1, 5s));
//
// Folder dialogs take the queued answers in order (none queued: the user
// cancels). A dialog that never answers keeps its sending end until the
// test answers it, or until release_all drops it, which the waiting side
// sees at once as "went away"; after release_all none is kept any more.
//
// A held event waits inside emit, on the command's thread, and is logged
// when it passes. release_all opens the hold and drops kept dialogs; the app
// fixture calls it before it destroys the commands.
//
// Thread-safe: every member may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/handler/outcome.hpp"
#include "app/host.hpp"
#include "core/util/json.hpp"

namespace lvkw_test {

using lvkw_core::util::json::Json;

// One folder dialog's fate.
struct FolderAnswer {
  enum class Kind { Path, Nothing, CannotPost, NeverAnswers, Dropped };
  Kind kind = Kind::Nothing;
  std::string path;

  static FolderAnswer chosen(std::string path) { return {Kind::Path, std::move(path)}; }
  static FolderAnswer cancelled() { return {Kind::Nothing, {}}; }
  static FolderAnswer cannot_post() { return {Kind::CannotPost, {}}; }
  static FolderAnswer never_answers() { return {Kind::NeverAnswers, {}}; }
  static FolderAnswer dropped() { return {Kind::Dropped, {}}; }  // `done` destroyed uncalled
};

enum class Opener { Url, Detached, Reveal };

class RecordingHost final : public lvkw_app::Host {
 public:
  struct Entry {
    enum class Kind { Event, Call, Answer };
    Kind kind = Kind::Event;
    // Event: its name. Call: "open_url", "open_detached", "reveal",
    // "folder_dialog", "exit", or what record_call names. Answer: the command's name.
    std::string name;
    // Event: its payload. Call: the address, path, title or exit status.
    Json payload;
    // Answer only.
    std::optional<lvkw_app::Outcome> answer;
  };

  ~RecordingHost() override;

  // ---- Host ----
  void emit(std::string_view event, const Json& payload) override;
  std::expected<void, std::string> open_url(std::string_view address) override;
  std::expected<void, std::string> open_detached(const std::filesystem::path& path) override;
  std::expected<void, std::string> reveal(const std::filesystem::path& path) override;
  bool post_folder_dialog(std::string title, lvkw_app::FolderDone done) override;
  void exit(int status) override;

  // ---- set-up ----
  void queue_folder(FolderAnswer answer);
  // Answers the oldest dialog that never answered; false when none waits.
  bool answer_kept_dialog(lvkw_app::FolderChoice choice);
  // What the opener gives from now on (default: success).
  void set_opener_result(Opener opener, std::expected<void, std::string> result);
  // Holds events of this name inside emit once `let_through` of them have
  // passed, until release_hold. One hold at a time; a new one replaces it.
  void hold_event(std::string event, std::size_t let_through = 0);
  void release_hold();
  // True when a call waits at the hold within `timeout`.
  bool wait_held(std::chrono::milliseconds timeout) const;
  // Opens the hold and drops every kept dialog; a dialog that would never
  // answer goes away at once from now on.
  void release_all();

  // Adds a call made through a seam other than the Host (an update applied).
  void record_call(std::string_view call, Json payload);
  // Adds a command's answer to the log.
  void record_answer(std::string_view command, const lvkw_app::Outcome& outcome);

  // ---- observation ----
  std::vector<Entry> log() const;
  std::vector<Json> events(std::string_view event) const;  // the payloads, in order
  std::size_t count(Entry::Kind kind, std::string_view name) const;
  // True when `count` events of this name were logged within `timeout`.
  bool wait_for(std::string_view event, std::size_t count, std::chrono::milliseconds timeout) const;
  // The same for host calls ("exit", "open_url", ...).
  bool wait_for_call(std::string_view call, std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  void append(Entry entry);
  std::size_t count_locked(Entry::Kind kind, std::string_view name) const;
  std::expected<void, std::string> opener_call(Opener opener, std::string_view call, std::string text);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Entry> log_;
  std::deque<FolderAnswer> folder_answers_;
  std::deque<lvkw_app::FolderDone> kept_dialogs_;
  bool released_ = false;  // release_all ran: dialogs are no longer kept
  std::expected<void, std::string> opener_results_[3] = {{}, {}, {}};
  std::optional<std::string> held_event_;
  std::size_t let_through_ = 0;
  std::size_t passed_ = 0;  // events of the held name seen since the hold was set
  std::size_t waiting_ = 0;  // calls waiting at the hold
  std::uint64_t hold_generation_ = 0;
};

}  // namespace lvkw_test
