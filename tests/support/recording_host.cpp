#include "tests/support/recording_host.hpp"

#include <utility>

namespace lvkw_test {

using Kind = RecordingHost::Entry::Kind;

RecordingHost::~RecordingHost() { release_all(); }

void RecordingHost::append(Entry entry) {
  {
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(entry));
  }
  changed_.notify_all();
}

void RecordingHost::emit(std::string_view event, const Json& payload) {
  {
    std::unique_lock lock(mutex_);
    if (held_event_ && *held_event_ == event && passed_++ >= let_through_) {
      const std::uint64_t generation = hold_generation_;
      ++waiting_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return hold_generation_ != generation; });
      --waiting_;
    }
  }
  append({Kind::Event, std::string(event), payload, std::nullopt});
}

std::expected<void, std::string> RecordingHost::opener_call(Opener opener, std::string_view call, std::string text) {
  append({Kind::Call, std::string(call), Json(std::move(text)), std::nullopt});
  std::lock_guard lock(mutex_);
  return opener_results_[static_cast<int>(opener)];
}

std::expected<void, std::string> RecordingHost::open_url(std::string_view address) {
  return opener_call(Opener::Url, "open_url", std::string(address));
}

std::expected<void, std::string> RecordingHost::open_detached(const std::filesystem::path& path) {
  return opener_call(Opener::Detached, "open_detached", path.string());
}

std::expected<void, std::string> RecordingHost::reveal(const std::filesystem::path& path) {
  return opener_call(Opener::Reveal, "reveal", path.string());
}

bool RecordingHost::post_folder_dialog(std::string title, lvkw_app::FolderDone done) {
  FolderAnswer answer;
  {
    // Logged and kept in one step: once the call is in the log, release_all
    // finds the kept dialog.
    std::lock_guard lock(mutex_);
    log_.push_back({Kind::Call, "folder_dialog", Json(std::move(title)), std::nullopt});
    if (!folder_answers_.empty()) {
      answer = std::move(folder_answers_.front());
      folder_answers_.pop_front();
    }
    if (answer.kind == FolderAnswer::Kind::NeverAnswers && !released_) kept_dialogs_.push_back(std::move(done));
  }
  changed_.notify_all();
  switch (answer.kind) {
    case FolderAnswer::Kind::Path: done(std::move(answer.path)); return true;
    case FolderAnswer::Kind::Nothing: done(std::nullopt); return true;
    case FolderAnswer::Kind::CannotPost: return false;
    // `done` ends here uncalled (a never-answering dialog after release_all too).
    case FolderAnswer::Kind::Dropped:
    case FolderAnswer::Kind::NeverAnswers: return true;
  }
  return true;
}

void RecordingHost::record_call(std::string_view call, Json payload) {
  append({Kind::Call, std::string(call), std::move(payload), std::nullopt});
}

void RecordingHost::exit(int status) { append({Kind::Call, "exit", Json(status), std::nullopt}); }

void RecordingHost::queue_folder(FolderAnswer answer) {
  std::lock_guard lock(mutex_);
  folder_answers_.push_back(std::move(answer));
}

bool RecordingHost::answer_kept_dialog(lvkw_app::FolderChoice choice) {
  std::optional<lvkw_app::FolderDone> done;
  {
    std::lock_guard lock(mutex_);
    if (kept_dialogs_.empty()) return false;
    done.emplace(std::move(kept_dialogs_.front()));
    kept_dialogs_.pop_front();
  }
  (*done)(std::move(choice));
  return true;
}

void RecordingHost::set_opener_result(Opener opener, std::expected<void, std::string> result) {
  std::lock_guard lock(mutex_);
  opener_results_[static_cast<int>(opener)] = std::move(result);
}

void RecordingHost::hold_event(std::string event, std::size_t let_through) {
  std::lock_guard lock(mutex_);
  // Whoever waits at an earlier hold goes on.
  ++hold_generation_;
  held_event_ = std::move(event);
  let_through_ = let_through;
  passed_ = 0;
  changed_.notify_all();
}

void RecordingHost::release_hold() {
  {
    std::lock_guard lock(mutex_);
    ++hold_generation_;
    held_event_.reset();
  }
  changed_.notify_all();
}

bool RecordingHost::wait_held(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return waiting_ > 0; });
}

void RecordingHost::release_all() {
  release_hold();
  std::deque<lvkw_app::FolderDone> dropped;
  {
    std::lock_guard lock(mutex_);
    released_ = true;
    dropped.swap(kept_dialogs_);
  }
  // Destroyed here, outside the lock: each waiting side learns at once.
}

void RecordingHost::record_answer(std::string_view command, const lvkw_app::Outcome& outcome) {
  append({Kind::Answer, std::string(command), Json(), outcome});
}

std::vector<RecordingHost::Entry> RecordingHost::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::vector<Json> RecordingHost::events(std::string_view event) const {
  std::lock_guard lock(mutex_);
  std::vector<Json> out;
  for (const auto& e : log_) {
    if (e.kind == Kind::Event && e.name == event) out.push_back(e.payload);
  }
  return out;
}

std::size_t RecordingHost::count_locked(Kind kind, std::string_view name) const {
  std::size_t n = 0;
  for (const auto& e : log_) n += e.kind == kind && e.name == name;
  return n;
}

std::size_t RecordingHost::count(Kind kind, std::string_view name) const {
  std::lock_guard lock(mutex_);
  return count_locked(kind, name);
}

bool RecordingHost::wait_for(std::string_view event, std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return count_locked(Kind::Event, event) >= count; });
}

bool RecordingHost::wait_for_call(std::string_view call, std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return count_locked(Kind::Call, call) >= count; });
}

}  // namespace lvkw_test
