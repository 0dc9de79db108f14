// The executor's file services: the one way it writes a file (write_atomic,
// through "<name>.lvkw-tmp-<pid>-<n>") and folder creation that turns system
// failures into Io. The whole-file reads and the time text of journals and
// the run state come from util under the names the executor uses.
//
// Thread safety: every function may run on any thread; TMP_SEQ is the only
// shared state.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/util/atomic_file.hpp"
#include "core/util/read_all.hpp"
#include "core/util/time_text.hpp"

namespace lvkw_core::exec {

// Counts write_atomic calls of this process (with the other writers of
// util::writer_temp); its value before each call ends that call's temporary
// name, so two writes never share one.
inline std::atomic<std::uint64_t>& TMP_SEQ = util::TEMP_SEQ;

struct WriteOptions {
  // Exactly these permission bits, whatever the umask; undo passes the
  // bits a file had. None: those of the file replaced (links followed), or
  // 0666 less the umask for a new file.
  std::optional<mode_t> mode = std::nullopt;
  // Flush the file and its folder. Off for files inside a run's stage
  // folder, which nothing needs after a crash.
  bool sync = true;
};

// Replaces the file at `path` whole: creates the missing parent folders,
// writes "<name>.lvkw-tmp-<pid>-<TMP_SEQ>" beside it (a leftover of that name
// removed first, never followed), flushes it, renames it over `path` (a link
// at `path` is replaced, not followed) and flushes the folder. A failure
// removes the temporary file and leaves the target as it was. Io names the
// parent folder, the temporary file or the target.
Result<void> write_atomic(const std::filesystem::path& path, std::string_view bytes, const WriteOptions& options = {});

// The temporary name write_atomic uses for `path` with sequence number `n`.
std::filesystem::path temp_name(const std::filesystem::path& path, std::uint64_t n);

// Removes the temporaries write_atomic left beside `path` for processes that
// are gone: a write killed part-way. A link of that name is removed, never
// followed.
void remove_dead_temporaries(const std::filesystem::path& path);

// Creates the folder and its missing parents (0777 less the umask); an
// existing folder is fine. Io names `path`.
Result<void> mkdirs(const std::filesystem::path& path);

// Whole-file reads: anything but a regular file fails; Io names the path.
using util::FileContent;
using util::read;
using util::read_with_mode;

// Where the executor reads the time (tests inject a fixed moment), and the
// UTC time text "YYYY-MM-DDTHH:MM:SSZ".
using util::Clock;
using util::now_text;
using util::system_clock_now;

}  // namespace lvkw_core::exec
