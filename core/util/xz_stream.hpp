// Decodes one xz stream from a file: liblzma's stream decoder with no memory
// limit and no flags, the compressed file read through an 8 KiB buffer.
#pragma once

#include <lzma.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "core/error.hpp"
#include "core/util/unique_fd.hpp"

namespace lvkw_core::util {

class XzStream {
 public:
  static constexpr std::size_t kInputBuffer = 8 * 1024;

  // Opens the file; Error::Io naming it when that fails.
  static Result<XzStream> open(const std::filesystem::path& path);

  // Decodes into `out`, filling it unless the stream ends first; 0 once the
  // stream has ended. A failure is described by a short text ("damaged xz
  // data", "xz data ends early", the OS error's text, ...).
  std::expected<std::size_t, std::string> read(std::span<char> out);

 private:
  struct Decoder {
    lzma_stream strm = LZMA_STREAM_INIT;
    char input[kInputBuffer];
    bool input_done = false;
    bool ended = false;
    ~Decoder() { lzma_end(&strm); }
  };

  XzStream(UniqueFd fd, std::unique_ptr<Decoder> decoder) : fd_(std::move(fd)), decoder_(std::move(decoder)) {}

  UniqueFd fd_;
  std::unique_ptr<Decoder> decoder_;
};

}  // namespace lvkw_core::util
