// Builds tar.xz archives for tests: ustar headers of any type, mode, time and
// name (raw bytes), old GNU sparse entries, and xz compression.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lvkw_test {

struct TarEntry {
  std::string name{};  // raw bytes; longer than 100 bytes goes into the ustar prefix
  char type = '0';   // ustar type flag: '0' file, '1' hard link, '2' symbolic link, '5' folder, '6' FIFO, ...
  std::string data{};  // content of a file
  std::string link{};  // link name of a link
  unsigned mode = 0644;
  std::int64_t mtime = 1700000000;
  // An old GNU sparse file: `data` stored at offset 0, the file `sparse_size` long.
  std::optional<std::uint64_t> sparse_size{};
};

TarEntry tar_file(std::string name, std::string data, unsigned mode = 0644);
TarEntry tar_dir(std::string name, unsigned mode = 0755);
TarEntry tar_symlink(std::string name, std::string target);

// The uncompressed tar stream, with its two end blocks.
std::string tar_bytes(const std::vector<TarEntry>& entries);

// `data` as one xz stream.
std::string xz_bytes(std::string_view data);

// Writes the entries as a tar.xz file at `file` (parent folders made) and returns it.
std::filesystem::path make_tar_xz(const std::filesystem::path& file, const std::vector<TarEntry>& entries);

}  // namespace lvkw_test
