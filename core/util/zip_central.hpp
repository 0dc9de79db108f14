// The central directory of a ZIP archive, read whole from a descriptor:
// the end record, the ZIP64 end record through its locator, and each
// entry's header with the ZIP64 extra field applied wherever a 32-bit field
// says "see ZIP64" (0xFFFFFFFF), so sizes and offsets past 4 GiB are the
// real ones.
//
// Promises:
// - Names are the stored bytes, every one of them.
// - Anything that does not add up (no end record, a directory outside the
//   file, a header running past the directory's end, a field marked for
//   ZIP64 that the extra field does not carry, more than one disk) is
//   Error::Parse "zip" "not a valid ZIP archive"; a failed read is the OS
//   error's text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace lvkw_core::util::zip_read {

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

// One central-directory record: the entry and where its local header
// starts in the file (data placed before the archive already counted).
struct Record {
  Entry entry;
  std::uint64_t local_offset = 0;
};

// Error::Parse "zip" "not a valid ZIP archive".
Error not_a_zip();

// Reads exactly `out.size()` bytes at `offset`; a file that ends first is
// not_a_zip(), a failed read the OS error's text.
Result<void> read_exact_at(int fd, std::uint64_t offset, std::span<char> out);

// Where the data of `rec` starts: after its local header, which has to
// agree with the record on the method and the name's length (the record's
// sizes and CRC-32 are what count).
Result<std::uint64_t> data_offset(int fd, const Record& rec);

// Every record of the archive open on `fd` (a regular file of `file_size`
// bytes), in directory order.
Result<std::vector<Record>> read_central(int fd, std::uint64_t file_size);

}  // namespace lvkw_core::util::zip_read
