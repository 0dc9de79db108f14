// What every fuzz target shares: the input as text, and a property check
// that aborts (libFuzzer and the replay both report an abort as a find).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace lvkw_fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return size == 0 ? std::string_view() : std::string_view(reinterpret_cast<const char*>(data), size);
}

[[noreturn]] inline void fail(const char* file, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: property failed: %s\n", file, line, what);
  std::abort();
}

}  // namespace lvkw_fuzz

#define LVKW_FUZZ_CHECK(cond)                                    \
  do {                                                           \
    if (!(cond)) ::lvkw_fuzz::fail(__FILE__, __LINE__, #cond);   \
  } while (false)
