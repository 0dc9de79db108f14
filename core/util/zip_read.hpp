// Reads ZIP archives entry by entry: our own reader of the central
// directory (ZIP64 applied, see zip_central.hpp) and zlib's inflate, over a
// descriptor we own.
//
// Promises:
// - Names are the stored bytes, all of them; a NUL inside a name is
//   reported, never cut at.
// - Sizes and offsets are the real ones past 4 GiB, whether the archive was
//   written by us, by Info-ZIP or by anything else that follows the format.
// - Entry data counts only when it was read to its end, the byte count
//   equals the recorded uncompressed size (a truncated deflate stream comes
//   out short and is caught) and its CRC-32 equals the recorded one. More
//   data than recorded is never handed out.
// - Encrypted entries are never read; no password is ever supplied.
// - entry_path is the one rule for where an entry's name may land; every
//   caller that unpacks goes through it.
// - Failures of the archive are Error::Parse "zip" with fixed texts: "not a
//   valid ZIP archive", "CRC-32 mismatch", "entry data shorter than
//   recorded", "damaged compressed data", "encrypted entry", "unsupported
//   compression method {}", the OS error's text for a read failure, "ZIP
//   library error {}" for a call out of order.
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
#include "core/util/zip_central.hpp"

namespace lvkw_core::util::zip_read {

inline constexpr std::string_view kWhat = "zip";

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
  // does not match); false when none has it. The first call builds an index
  // of the names; later ones are a single lookup.
  Result<bool> find(std::string_view name);

  // The record of the current entry.
  Result<Entry> entry();

  // Opens the current entry's data and gives its record. Refused: an
  // encrypted entry, a method other than stored and deflated, a local header
  // that does not match its directory record.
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

  std::unique_ptr<State> state_;
};

// Where an entry named by the stored bytes `name` (`size` of them) goes
// below `base`, or none when the name is unsafe: empty, starting with "/",
// holding a NUL or a ".." component, or nothing left once empty and "."
// components are dropped. The remaining components, each decoded with U+FFFD
// for invalid UTF-8, are joined with "/" and must pass safe_path::safe_join
// (backslashes, colons, device names, control characters refused). Links
// on the way are the caller's to check.
std::optional<std::filesystem::path> entry_path(const std::filesystem::path& base, const char* name,
                                               std::size_t size);

// The records of every entry, in directory order. An encrypted entry fails
// with Error::Parse "zip" "encrypted entry".
Result<std::vector<Entry>> entries(ZipReader& reader);

}  // namespace lvkw_core::util::zip_read
