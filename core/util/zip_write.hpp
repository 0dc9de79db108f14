// Writes a ZIP archive entry by entry (minizip over a descriptor we own),
// streaming: neither an entry nor the archive is held in memory.
//
// Promises:
// - Names are written as given; a name that is not pure ASCII gets the
//   UTF-8 flag (general-purpose bit 11).
// - A write the OS refuses (disk full, ...) fails as Error::Io naming the
//   archive's path; anything else minizip refuses is Error::Parse "zip" with
//   the fixed texts of zip_error.hpp.
// - finish() writes the central directory and flushes the file to disk;
//   an archive dropped before that is left unfinished and its bytes are no
//   longer written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "core/error.hpp"
#include "core/util/unique_fd.hpp"

namespace lvkw_core::util::zip_write {

// DOS date and time of 1980-01-01 00:00:00, date in the high half.
inline constexpr std::uint32_t kDosEpoch = 0x00210000;

// The DOS date and time (two-second steps, date in the high half) of a time
// in seconds since 1970, taken as UTC; kDosEpoch when there is no time, it
// lies before 1970, or its year is outside 1980 to 2107.
std::uint32_t dos_date(std::optional<std::int64_t> unix_seconds);

enum class Method { Stored, Deflated };

struct EntryOptions {
  Method method = Method::Deflated;  // deflated at zlib's default level
  bool zip64 = false;                // ZIP64 sizes for this entry
  std::uint32_t dos_date = kDosEpoch;
};

class ZipWriter {
 public:
  // Starts a new archive in `fd` (open for reading and writing, empty);
  // `path` names it in errors.
  static Result<ZipWriter> create(UniqueFd fd, const std::filesystem::path& path);

  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) noexcept;
  ~ZipWriter();

  // Starts an entry (closing the one before). REQUIRES: no NUL in `name`.
  Result<void> begin(std::string_view name, const EntryOptions& options);
  // Adds data to the current entry.
  Result<void> write(std::string_view bytes);
  // Writes the central directory, then flushes and closes the file.
  Result<void> finish();

 private:
  struct State;
  explicit ZipWriter(std::unique_ptr<State> state);
  Error error_of(int code) const;
  Result<void> pump(int flush);
  Result<void> close_raw();
  Result<void> add_zip64_end();

  std::unique_ptr<State> state_;
};

}  // namespace lvkw_core::util::zip_write
