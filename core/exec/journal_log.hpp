// The record log of a running plan: "<run id>.log" beside the run's journal
// file. Each change to the journal's list of applied steps is appended as
// one line and flushed before the change it records is made; the journal
// file itself is written whole only when the run ends (done, cancelled or
// failed). A killed run leaves its log, and readers fold it into the journal
// file, which then reads as if it had been rewritten after every step. So a
// run's journal costs about its own size in writes, not the square of it.
//
// Lines, compact JSON, each ending in LF:
//   {"at": n, "step": {...}, "undo": {...}}  entry n of `applied` (n = the
//                                            count appends one)
//   {"keep": n}                              `applied` keeps its first n
// A last line without its LF was cut by a crash while it was written: the
// change it would have recorded never started, so it is passed over. No line
// holds the keys a journal needs, so a log never reads as a journal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/error.hpp"
#include "core/plan/journal.hpp"

namespace lvkw_core::exec {

class JournalLog {
 public:
  // Creates the log (a file of that name must not exist; a link is never
  // followed) and flushes its folder, so the log outlives a crash. Io names
  // the file.
  static Result<JournalLog> create(const std::filesystem::path& file);

  // Appends "entry `at` is `applied`" and flushes it.
  Result<void> set(std::size_t at, const plan::AppliedStep& applied);
  // Appends "keep the first `count` entries" and flushes it.
  Result<void> keep(std::size_t count);

  const std::filesystem::path& file() const { return file_; }

 private:
  explicit JournalLog(std::filesystem::path file) : file_(std::move(file)) {}
  // Opens the log anew for each line (never following a link, never making
  // a new one: a log that went away fails the append). A failed append is
  // cut off again where it can be, so that a later reader meets no torn line
  // before a good one.
  Result<void> append(const std::string& line);

  std::filesystem::path file_;
};

// Replays the lines of `log` onto `journal.applied`. A journal that listed
// nothing (the file a run writes at its start says "nothing to undo") and
// lists records afterwards becomes undoable, unless it is complete. Parse
// "journal log" when a whole line does not read or names an entry past the
// end; `journal` is then unchanged.
Result<void> fold_log(plan::Journal& journal, std::string_view log);

}  // namespace lvkw_core::exec
