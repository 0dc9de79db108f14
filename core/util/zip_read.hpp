// Reads ZIP archives entry by entry (minizip over a descriptor we own).
//
// Promises:
// - Names are the stored bytes, all `size_filename` of them; a NUL inside a
//   name is reported, never cut at.
// - Entry data counts only when minizip read it to its end, the byte count
//   equals the recorded uncompressed size and closing the entry reported no
//   error (a bad CRC shows only there). minizip reads a truncated deflate
//   stream short and calls it success; that is caught here.
// - Encrypted entries are never read; no password is ever supplied.
// - entry_path is the one rule for where an entry's name may land; every
//   caller that unpacks goes through it.
// - Failures of the archive are Error::Parse "zip" with fixed texts: "not a
//   valid ZIP archive", "CRC-32 mismatch", "entry data shorter than
//   recorded", "damaged compressed data", "encrypted entry", "unsupported
//   compression method {}", the OS error's text for a read failure, "ZIP
//   library error {}" for anything else.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace lvkw_core::util::zip_read {

inline constexpr std::string_view kWhat = "zip";

struct Entry {
  std::string name{};           // as stored, every byte
  bool name_has_nul = false;    // the stored name holds a NUL byte
  std::uint64_t size = 0;       // recorded uncompressed size
  std::uint64_t compressed_size = 0;
  std::uint16_t method = 0;     // 0 stored, 8 deflated
  std::uint16_t flags = 0;      // general-purpose bit flags
  std::uint32_t crc = 0;
  std::uint32_t dos_date = 0;   // DOS date and time, date in the high half

  bool encrypted() const { return (flags & 1) != 0; }
};

class ZipReader {
 public:
  // Opens the file without blocking (Error::Io naming it) and reads its
  // central directory (Error::Parse "zip"; also for anything but a regular
  // file).
  static Result<ZipReader> open(const std::filesystem::path& path);

  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) noexcept;
  ~ZipReader();

  // The number of entries the central directory records.
  Result<std::uint64_t> count();

  // Moves to the first or the next entry in directory order; false when
  // there is none.
  Result<bool> first();
  Result<bool> next();

  // Moves to the first entry, in directory order, whose stored name is
  // exactly these bytes (length included, so a name with a NUL after them
  // does not match); false when none has it.
  Result<bool> find(std::string_view name);

  // The record of the current entry.
  Result<Entry> entry();

  // Opens the current entry's data and gives its record. Refused: an
  // encrypted entry, a method other than stored and deflated, a local header
  // minizip cannot read.
  Result<Entry> open_entry();

  // Reads the entry just opened (`e` is open_entry's record) through `buf`,
  // as read_to does.
  Result<bool> read_open(const Entry& e, std::uint64_t limit, std::span<char> buf,
                         const std::function<Result<void>(std::string_view)>& sink);

  // open_entry, then its data to `sink` piece by piece. Stops, with
  // false, as soon as more than `limit` bytes came out; true once the whole
  // entry was read and checked. An error of `sink` ends the read with it.
  Result<bool> read_to(std::uint64_t limit, const std::function<Result<void>(std::string_view)>& sink);

  // The current entry's data whole, or none when it holds more than `limit`
  // bytes (at most limit + 1 bytes are read).
  Result<std::optional<std::string>> read(std::uint64_t limit);

 private:
  struct State;
  explicit ZipReader(std::unique_ptr<State> state);
  Error error_of(int code) const;

  std::unique_ptr<State> state_;
};

// Where an entry named by the stored bytes `name` (`size` of them) goes
// below `base`, or none when the name is unsafe: empty, starting with "/",
// holding a NUL or a ".." component, or nothing left once empty and "."
// components are dropped. The remaining components, each decoded with U+FFFD
// for invalid UTF-8, are joined with "/" and must pass paths::safe_join
// (backslashes, colons, device names, control characters refused). Links
// on the way are the caller's to check.
std::optional<std::filesystem::path> entry_path(const std::filesystem::path& base, const char* name,
                                               std::size_t size);

// The records of every entry, in directory order. An encrypted entry fails
// with Error::Parse "zip" "encrypted entry".
Result<std::vector<Entry>> entries(ZipReader& reader);

}  // namespace lvkw_core::util::zip_read
