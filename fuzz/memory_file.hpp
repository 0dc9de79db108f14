// A file in memory that readers open by path, for targets whose code under
// test takes a path: one per target process, rewritten for each input.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "fuzz/check.hpp"

namespace lvkw_fuzz {

// "/proc/self/fd/N" of the memory file, now holding exactly `bytes`.
inline std::string memory_file_with(std::string_view bytes) {
  static const int fd = ::memfd_create("lvkw-fuzz", MFD_CLOEXEC);
  LVKW_FUZZ_CHECK(fd >= 0);
  LVKW_FUZZ_CHECK(::ftruncate(fd, 0) == 0);
  LVKW_FUZZ_CHECK(::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()));
  return fmt::format("/proc/self/fd/{}", fd);
}

}  // namespace lvkw_fuzz
