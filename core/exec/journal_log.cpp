/*
 * Keeps a run's journal records as a file of JSON lines and folds them back into a journal. create
 * makes the file, then set and keep each append one line through append, which reopens the file by
 * path and flushes it. fold_log replays the lines in order: "at" sets an entry, "keep" shortens
 * the list.
 */
#include "core/exec/journal_log.hpp"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/util/atomic_file.hpp"
#include "core/util/json.hpp"
#include "core/util/unique_fd.hpp"

namespace lvkw_core::exec {
namespace fs = std::filesystem;
using util::json::Json;

namespace {

Error bad_line(std::size_t number, std::string_view why) {
  return Error::parse("journal log", fmt::format("line {}: {}", number, why));
}

// A count of entries: an unsigned integer literal.
std::optional<std::size_t> count_of(const Json& value) {
  // Negative numbers, fractions and strings give none, so the caller can report the line.
  if (!value.is_number_unsigned()) return std::nullopt;
  return value.get<std::size_t>();
}

}  // namespace

Result<JournalLog> JournalLog::create(const fs::path& file) {
  // O_EXCL makes an existing file an error, so a log starts empty and is never shared with an
  // earlier one.
  util::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return std::unexpected(Error::io_errno(file, errno));
  // Flushes the folder so that the new name itself survives a crash.
  util::sync_dir(file.parent_path());
  return JournalLog(file);
}

Result<void> JournalLog::set(std::size_t at, const plan::AppliedStep& applied) {
  Json line = Json::object();
  line["at"] = at;
  line["step"] = plan::to_json(applied.step);
  line["undo"] = plan::to_json(applied.undo);
  // The newline marks the record as whole: fold_log ignores a last line without one.
  return append(util::json::compact(line) + "\n");
}

Result<void> JournalLog::keep(std::size_t count) {
  Json line = Json::object();
  line["keep"] = count;
  return append(util::json::compact(line) + "\n");
}

Result<void> JournalLog::append(const std::string& line) {
  util::UniqueFd fd(::open(file_.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected(Error::io_errno(file_, errno));
  // The size before the write is needed below to cut a failed append off again, so that the next
  // record does not join a partial line.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(Error::io_errno(file_, errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(Error::io_errno(file_, EINVAL));
  auto written = util::write_all(fd.get(), line, file_);
  if (written && ::fdatasync(fd.get()) != 0) written = std::unexpected(Error::io_errno(file_, errno));
  if (!written) (void)::ftruncate(fd.get(), st.st_size);
  return written;
}

Result<void> fold_log(plan::Journal& journal, std::string_view log) {
  // Works on a copy, so a bad line returns an error with the journal unchanged.
  std::vector<plan::AppliedStep> applied = journal.applied;
  const bool listed_nothing = applied.empty();
  std::size_t number = 0;
  while (!log.empty()) {
    const auto end = log.find('\n');
    if (end == std::string_view::npos) break;  // cut while written: its change never started
    const std::string_view text = log.substr(0, end);
    log.remove_prefix(end + 1);
    ++number;
    auto value = util::json::parse(text);
    if (!value || !value->is_object()) return std::unexpected(bad_line(number, value ? "not an object" : value.error().message()));
    if (const auto keep = value->find("keep"); keep != value->end()) {
      const auto count = count_of(*keep);
      if (!count) return std::unexpected(bad_line(number, "`keep` is not a count"));
      // A count at or above the present length changes nothing; resize must not add empty entries.
      if (*count < applied.size()) applied.resize(*count);
      continue;
    }
    const auto at_key = value->find("at");
    const auto at = at_key == value->end() ? std::nullopt : count_of(*at_key);
    if (!at) return std::unexpected(bad_line(number, "`at` is not a count"));
    // Entries may replace or extend but leave no gap: with two entries, "at" 0 or 1 replaces, 2
    // appends and 3 is refused.
    if (*at > applied.size()) return std::unexpected(bad_line(number, "entry past the end"));
    auto entry = plan::AppliedStep::from_json(*value);
    if (!entry) return std::unexpected(bad_line(number, entry.error().message()));
    if (*at == applied.size()) {
      applied.push_back(std::move(*entry));
    } else {
      applied[*at] = std::move(*entry);
    }
  }
  // When the journal listed no entries and the log supplies some, an incomplete run has changes to
  // undo again, so the flag is cleared. A complete journal, or one that already listed entries,
  // keeps its flag.
  if (listed_nothing && !applied.empty() && !journal.complete) journal.undone = false;
  journal.applied = std::move(applied);
  return {};
}

}  // namespace lvkw_core::exec
