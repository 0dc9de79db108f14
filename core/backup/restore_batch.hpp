// Restored files written but not yet visible. Each file's data is flushed
// on a worker thread as soon as it is written, while the next files are
// unpacked, and only our own files are flushed (never the whole file system,
// which would wait for other programs' writes); once a batch's data is on
// disk, each file is renamed over its target in archive order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/util/data_flusher.hpp"
#include "core/util/unique_fd.hpp"

namespace lvkw_core::backup {

class RestoreBatch {
 public:
  static constexpr std::size_t kMaxFiles = 64;
  static constexpr std::uint64_t kMaxBytes = 16u << 20;

  struct Written {
    std::filesystem::path temp;
    std::filesystem::path target;
    util::UniqueFd fd;  // still open: flushed on commit
    std::uint64_t bytes = 0;
    std::string shown;         // the entry's name in a failure line
    std::size_t line_at = 0;   // where that line goes among the caller's lines
    int flush_error = 0;       // set by the flusher
  };

  // One rename made (`line` empty) or not (`line` holds "{name}: {reason}"),
  // in archive order.
  struct Outcome {
    std::filesystem::path target;
    std::string line;
    std::size_t line_at = 0;
  };

  RestoreBatch() = default;
  RestoreBatch(const RestoreBatch&) = delete;
  RestoreBatch& operator=(const RestoreBatch&) = delete;
  // Temporaries never renamed are removed.
  ~RestoreBatch();

  bool empty() const { return files_.empty(); }

  // True when `temp` or `target` must not be written while this batch waits:
  // one of them, or a folder on the way to `target` below `top`, is a
  // temporary or target of a file held here.
  bool clashes(const std::filesystem::path& temp, const std::filesystem::path& target,
               const std::filesystem::path& top) const;

  // Takes a written file and queues the flush of its data.
  void add(Written file);

  bool full() const { return files_.size() >= kMaxFiles || bytes_ >= kMaxBytes; }

  // Flushes every file's data, then renames each over its target in the
  // order added; a file that fails is removed and its target left as it was.
  // The batch is empty afterwards.
  std::vector<Outcome> commit();

 private:
  std::deque<Written> files_;  // a deque: the flusher holds pointers into it
  std::unordered_set<std::string> names_;  // temporaries and targets held
  std::uint64_t bytes_ = 0;
  util::DataFlusher flusher_;  // declared last: stopped before the files close
};

}  // namespace lvkw_core::backup
