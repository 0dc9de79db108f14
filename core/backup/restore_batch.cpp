/*
 * Collects written temporaries, has their data flushed in the background, and renames them over
 * their targets together. add queues a flush, commit waits for the flushes and renames, and the
 * destructor removes what was not committed.
 */
#include "core/backup/restore_batch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace lvkw_core::backup {
namespace fs = std::filesystem;

RestoreBatch::~RestoreBatch() {
  // The worker uses the descriptors and writes into `flush_error`, so it must finish before the
  // files go.
  flusher_.wait();
  for (const Written& f : files_) ::unlink(f.temp.c_str());
}

bool RestoreBatch::clashes(const fs::path& temp, const fs::path& target, const fs::path& top) const {
  if (files_.empty()) return false;
  // Targets "a.txt" and "a.png" can share the temporary "a.lvkw-restore".
  if (names_.contains(temp.native()) || names_.contains(target.native())) return true;
  // With "top/a" held as a file, "top/a/b" clashes, because "a" would have to be a folder.
  for (fs::path dir = target.parent_path(); dir != top && dir.has_relative_path(); dir = dir.parent_path()) {
    if (names_.contains(dir.native())) return true;
  }
  return false;
}

void RestoreBatch::add(Written file) {
  bytes_ += file.bytes;
  names_.insert(file.temp.native());
  names_.insert(file.target.native());
  files_.push_back(std::move(file));
  // Taken after the move, so the flusher's pointer refers to the stored element.
  Written& added = files_.back();
  flusher_.queue(added.fd.get(), &added.flush_error);
}

std::vector<RestoreBatch::Outcome> RestoreBatch::commit() {
  std::vector<Outcome> out;
  out.reserve(files_.size());
  // Data durable before the rename: a crash leaves each target old or new.
  flusher_.wait();
  for (Written& f : files_) {
    int err = f.flush_error;
    // Closed by hand to see its error; an earlier flush error takes precedence.
    if (::close(f.fd.release()) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(f.temp.c_str(), f.target.c_str()) != 0) err = errno;
    if (err != 0) {
      ::unlink(f.temp.c_str());
      out.push_back({.target = std::move(f.target),
                     .line = fmt::format("{}: {}", f.shown, std::error_code(err, std::system_category()).message()),
                     .line_at = f.line_at});
    } else {
      out.push_back({.target = std::move(f.target), .line = {}, .line_at = f.line_at});
    }
  }
  files_.clear();
  names_.clear();
  bytes_ = 0;
  return out;
}

}  // namespace lvkw_core::backup
