/*
 * Throttles the progress records of a backup or restore and forwards those that pass to the host
 * as JSON events. backup_progress wraps one reporter in a copyable callback, and each call
 * measures the time since the last event to decide between sending and dropping.
 */
#include "app/backup_progress.hpp"

#include <memory>
#include <utility>

namespace lvkw_app {

using lvkw_core::backup::Progress;
using lvkw_core::util::json::Json;

Json backup_progress_event(const Progress& record, std::string_view install_id, std::string_view phase) {
  Json event = Json::object();
  event["bytesDone"] = record.bytes_done;
  event["bytesTotal"] = record.bytes_total;
  event["done"] = record.done;
  event["installId"] = std::string(install_id);
  event["phase"] = std::string(phase);
  event["total"] = record.total;
  return event;
}

// The parameter clock is already moved from when last_event_ is set, so that initializer calls the
// member; clock_ must stay declared before last_event_.
BackupProgressReporter::BackupProgressReporter(Host& host, std::string install_id, std::string phase,
                                               lvkw_core::detect::MonotonicClock clock)
    : host_(&host),
      install_id_(std::move(install_id)),
      phase_(std::move(phase)),
      clock_(std::move(clock)),
      last_event_(clock_() - std::chrono::seconds(1)) {}

void BackupProgressReporter::operator()(const Progress& record) {
  const auto now = clock_();
  const auto elapsed = now > last_event_ ? now - last_event_ : std::chrono::steady_clock::duration::zero();
  // With the last event at 0 ms, 3 of 10 at 50 ms is dropped, 4 of 10 at 80 ms is sent, and 10 of
  // 10 at 90 ms is sent despite the interval.
  if (elapsed < kBackupProgressInterval && record.done < record.total) return;
  // Set before the send, so a failed one also starts a new interval.
  last_event_ = now;
  // The module calls us between files; nothing a failed send does may end
  // its work half-way.
  try {
    host_->emit(kBackupProgressEvent, backup_progress_event(record, install_id_, phase_));
  } catch (...) {
  }
}

lvkw_core::backup::ProgressFn backup_progress(Host& host, std::string install_id, std::string phase,
                                              lvkw_core::detect::MonotonicClock clock) {
  // ProgressFn must be copyable; the copies share one throttle.
  auto reporter = std::make_shared<BackupProgressReporter>(host, std::move(install_id), std::move(phase),
                                                           std::move(clock));
  return [reporter](const Progress& record) { (*reporter)(record); };
}

}  // namespace lvkw_app
