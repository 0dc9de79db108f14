// Writes ZIP archives that a careful reader must refuse or handle with care:
// names as raw bytes (NUL included), Unix symbolic-link entries, recorded
// CRC-32 and sizes that do not match the data, the encrypted flag, and
// compression methods nobody supports.
//
//   lvkw_test::make_hostile_zip(tmp / "h.zip", {
//       {.name = "../evil.txt", .data = "x"},
//       {.name = "cut.txt", .data = std::string(1200, 'a'), .size = 1700},
//   });
//
// minizip's writer refuses a NUL inside a name and an unknown method, so
// those are patched into the written bytes, in the local header and in the
// central directory alike.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lvkw_test {

struct HostileEntry {
  std::string name = {};  // stored as these bytes, every one of them
  std::string data = {};
  bool deflate = true;
  // External attributes (S_IFLNK | 0777) << 16, made by Unix; `data` is
  // the link's target text.
  bool symlink = false;
  // General-purpose flag bit 0; the data itself stays plain.
  bool encrypted = false;
  // Recorded instead of the real CRC-32 / uncompressed size of `data`.
  std::optional<std::uint32_t> crc = std::nullopt;
  std::optional<std::uint64_t> size = std::nullopt;
  // Written over the method field after the archive is finished.
  std::optional<std::uint16_t> method = std::nullopt;
};

// Writes the entries, in order, as a ZIP at `file` and returns it. Throws
// std::runtime_error when minizip or the disk refuses.
std::filesystem::path make_hostile_zip(const std::filesystem::path& file, const std::vector<HostileEntry>& entries);

// `data` as a raw deflate stream (no zlib header), as ZIP stores it.
std::string raw_deflate(std::string_view data);

}  // namespace lvkw_test
