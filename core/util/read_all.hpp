// Reading files whole: an open file to its end, or a regular file by path.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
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

// What reading one file found, for readers that tell "nothing there" apart
// from a read that failed.
struct FileFound {
  std::optional<std::string> bytes;  // the whole content; none when nothing or no regular file is there
  bool regular = false;              // a regular file sits at the path itself (links are not followed)
};

// Reads the whole file, following links; never blocks on a special file.
// Nothing at the path (or a missing folder on the way) and anything but a
// regular file give no bytes. A file that is there but cannot be opened or
// read in full (no descriptor left, no permission, an I/O error) fails with
// Io naming it: that is no verdict on its content.
Result<FileFound> read_checked(const std::filesystem::path& file);

}  // namespace lvkw_core::util
