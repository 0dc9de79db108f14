// Reading files whole: an open file to its end, or a regular file by path.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace lvkw_core::util {

// Everything from the descriptor's position to the end, with `size_hint`
// bytes reserved first. Io names `path` (ENOMEM when memory runs out).
Result<std::string> read_all(int fd, const std::filesystem::path& path, std::size_t size_hint = 0);

// The whole content of a regular file (links followed). Never waits on a
// FIFO: anything but a regular file fails. Io names `path`.
Result<std::string> read(const std::filesystem::path& path);

// read, with the file's permission bits.
struct FileContent {
  std::string bytes;
  mode_t mode = 0;
};
Result<FileContent> read_with_mode(const std::filesystem::path& path);

}  // namespace lvkw_core::util
