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

  // Moves to the first or the next entry in directory order; false when
  // there is none.
  Result<bool> first();
  Result<bool> next();

  // The record of the current entry.
  Result<Entry> entry();

  // Passes the current entry's data to `sink` piece by piece. Stops, with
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

// The records of every entry, in directory order. An encrypted entry fails
// with Error::Parse "zip" "encrypted entry".
Result<std::vector<Entry>> entries(ZipReader& reader);

}  // namespace lvkw_core::util::zip_read
