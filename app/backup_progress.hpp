// The reporter between the backup module's progress records and the page's
// "backup_progress" events. The module reports after every file or entry;
// the page needs at most one event per 80 ms, plus the first record of an
// operation and every record that has reached its total.
//
// One reporter serves one create or restore and is called on the one thread
// that runs it, so it keeps its last-event time without a lock.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "app/host.hpp"
#include "core/backup/records.hpp"
#include "core/detect/running.hpp"
#include "core/util/json.hpp"

namespace lvkw_app {

inline constexpr std::string_view kBackupProgressEvent = "backup_progress";
inline constexpr std::chrono::nanoseconds kBackupProgressInterval = std::chrono::milliseconds(80);

// {"bytesDone", "bytesTotal", "done", "installId", "phase", "total"}, in
// that order.
lvkw_core::util::json::Json backup_progress_event(const lvkw_core::backup::Progress& record,
                                                  std::string_view install_id, std::string_view phase);

class BackupProgressReporter {
 public:
  // The last event counts as one second old, so the first record is sent.
  BackupProgressReporter(Host& host, std::string install_id, std::string phase,
                         lvkw_core::detect::MonotonicClock clock);

  // Sends the record unless less than the interval has passed since the
  // last event and `done` is below `total`. A clock that reads earlier than
  // the last event counts as no time passed.
  void operator()(const lvkw_core::backup::Progress& record);

 private:
  Host* host_;
  std::string install_id_;
  std::string phase_;
  lvkw_core::detect::MonotonicClock clock_;
  std::chrono::steady_clock::time_point last_event_;
};

// A reporter as the backup module's progress callback; `phase` is "backup"
// or "restore". `host` must outlive the callback.
lvkw_core::backup::ProgressFn backup_progress(Host& host, std::string install_id, std::string phase,
                                              lvkw_core::detect::MonotonicClock clock);

}  // namespace lvkw_app
