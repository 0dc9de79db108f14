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
  for (const Written& f : files_) ::unlink(f.temp.c_str());
}

bool RestoreBatch::clashes(const fs::path& temp, const fs::path& target, const fs::path& top) const {
  if (files_.empty()) return false;
  if (names_.contains(temp.native()) || names_.contains(target.native())) return true;
  for (fs::path dir = target.parent_path(); dir != top && dir.has_relative_path(); dir = dir.parent_path()) {
    if (names_.contains(dir.native())) return true;
  }
  return false;
}

void RestoreBatch::add(Written file) {
  // Writeback starts now and runs while the next files are unpacked; the
  // flush on commit then mostly waits for nothing. Only a hint: a failure
  // here shows again at the flush.
  ::sync_file_range(file.fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  bytes_ += file.bytes;
  names_.insert(file.temp.native());
  names_.insert(file.target.native());
  files_.push_back(std::move(file));
}

std::vector<RestoreBatch::Outcome> RestoreBatch::commit() {
  std::vector<Outcome> out;
  out.reserve(files_.size());
  // One flush per file system instead of one per file: syncfs makes every
  // file of it durable, these among them.
  std::vector<int> errors(files_.size(), 0);
  std::vector<std::pair<dev_t, int>> flushed;  // device, its error
  for (std::size_t i = 0; i < files_.size(); ++i) {
    struct stat st {};
    if (::fstat(files_[i].fd.get(), &st) != 0) {
      errors[i] = errno;
      continue;
    }
    auto done = std::find_if(flushed.begin(), flushed.end(), [&](const auto& d) { return d.first == st.st_dev; });
    if (done == flushed.end()) {
      flushed.emplace_back(st.st_dev, ::syncfs(files_[i].fd.get()) != 0 ? errno : 0);
      done = flushed.end() - 1;
    }
    errors[i] = done->second;
  }
  for (std::size_t i = 0; i < files_.size(); ++i) {
    Written& f = files_[i];
    int err = errors[i];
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
