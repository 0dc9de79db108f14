// The file mechanics of the record store: reading one record file, writing
// it whole through "<stem>.lvkw-tmp-<pid>-<n>" (a name of each writer's
// own), and the rules that keep the user's data safe: a file that cannot be
// read fails the change (it may be a passing fault, so nothing is written), a
// record file whose content the reader refuses is moved aside (never dropped)
// before a write replaces it, and each file has a lock, held by every
// read-modify-write of it in any process (a window, the command driver, a
// second login on a shared home), so that no change overwrites another.
//
// Thread safety: every function may be called from any thread. Hold lock()
// across a read and the write that follows it.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/util/json.hpp"
#include "core/util/read_all.hpp"
#include "core/util/unique_fd.hpp"

namespace lvkw_core::manager::store_file {

using util::json::Json;

// A record as read. Only a regular file whose bytes were read in full and
// then refused by the reader is unreadable; a write sets it aside.
template <class T>
struct Loaded {
  std::optional<T> value;                        // none when missing, not a regular file, or refused
  std::optional<util::json::JsonError> refused;  // why the reader refused the bytes
  bool unreadable = false;
};

// Reads and decodes with the strict JSON layer. Fails only when
// util::read_checked does.
template <util::json::Decodable T>
Result<Loaded<T>> load(const std::filesystem::path& file) {
  auto raw = util::read_checked(file);
  if (!raw) return std::unexpected(std::move(raw.error()));
  Loaded<T> out;
  if (!raw->bytes) return out;
  auto parsed = util::json::read<T>(*raw->bytes);
  if (parsed) {
    out.value = std::move(*parsed);
  } else {
    out.refused = std::move(parsed.error());
    out.unreadable = raw->regular;
  }
  return out;
}

// The store's layout: two-space indentation, no final newline, UTF-8 as is.
// A text that is not valid UTF-8 cannot be written: `Other`.
Result<std::string> encode(const Json& value);

// The stem of the temporary names: the extension replaced by "lvkw-tmp"
// ("a.json" gives "a.lvkw-tmp"; "a" gives "a.lvkw-tmp"). Each write adds
// "-<pid>-<n>" (util::writer_temp).
std::filesystem::path temp_path(const std::filesystem::path& target);

// Creates the parent folder (0700) with its missing ancestors, then replaces
// the target through a temporary file of its own (0600), flushing file and
// folder; temporaries of the file whose writer process is gone are removed
// first. Io names the parent folder, the temporary file or the target.
Result<void> write_atomic(const std::filesystem::path& target, std::string_view bytes);

// Writes a record file: when `set_aside` is true and a regular file is at
// the path, it is renamed to "<name>.unreadable-<UTC stamp>" (with "-1",
// "-2", ... when taken) once the new content is flushed to the temporary
// file, and one "lvkw: " line goes to standard error. Only a regular file
// (or nothing) is replaced; a link, FIFO or other special file at the path
// makes the write fail with Io naming the target.
Result<void> write_record(const std::filesystem::path& target, std::string_view bytes, bool set_aside);

// Renames `from` to `to` unless something exists at `to`; 0 or the errno.
int rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves `target` aside to its name followed by `suffix` (word and time stamp,
// say ".unreadable-20260301T090503Z"), or with "-1", "-2", ... after that when
// the name is taken; never replaces a file. Returns the new path. Io names
// the target.
Result<std::filesystem::path> set_aside(const std::filesystem::path& target, std::string_view suffix);

// One file held for a read-modify-write: this process's mutex of the file
// (keyed by its absolute path), then an advisory lock (flock) on
// "<name>.lock" beside it, which writers in other processes take as well.
// Both are released when it goes.
class FileLock {
 public:
  FileLock(std::unique_lock<std::mutex> in_process, util::UniqueFd held)
      : in_process_(std::move(in_process)), held_(std::move(held)) {}

 private:
  std::unique_lock<std::mutex> in_process_;
  util::UniqueFd held_;  // closed first: another process may go on
};

// Waits until the file is held. Creates the parent folder (0700) and the
// lock file (0600) when missing. Io names the parent folder, or the file
// itself (the lock is its own affair) when the lock file cannot be made or
// locked.
Result<FileLock> lock(const std::filesystem::path& file);

}  // namespace lvkw_core::manager::store_file
