// Reading an open file to its end.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace lvkw_core::util {

// Everything from the descriptor's position to the end, with `size_hint`
// bytes reserved first. Io names `path` (ENOMEM when memory runs out).
Result<std::string> read_all(int fd, const std::filesystem::path& path, std::size_t size_hint = 0);

}  // namespace lvkw_core::util
