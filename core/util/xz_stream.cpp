#include "core/util/xz_stream.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include <fmt/format.h>

namespace lvkw_core::util {
namespace {

std::string lzma_text(lzma_ret ret) {
  switch (ret) {
    case LZMA_FORMAT_ERROR: return "not an xz stream";
    case LZMA_OPTIONS_ERROR: return "unsupported xz options";
    case LZMA_DATA_ERROR: return "damaged xz data";
    case LZMA_BUF_ERROR: return "xz data ends early";
    case LZMA_MEM_ERROR: return "out of memory for the xz decoder";
    default: return fmt::format("xz decoder error {}", static_cast<int>(ret));
  }
}

}  // namespace

Result<XzStream> XzStream::open(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(Error::io_errno(path, errno));
  auto decoder = std::make_unique<Decoder>();
  if (const lzma_ret ret = lzma_stream_decoder(&decoder->strm, UINT64_MAX, 0); ret != LZMA_OK) {
    return std::unexpected(Error::io_detail(path, lzma_text(ret)));
  }
  return XzStream(std::move(fd), std::move(decoder));
}

std::expected<std::size_t, std::string> XzStream::read(std::span<char> out) {
  Decoder& d = *decoder_;
  if (d.ended || out.empty()) return 0;
  lzma_stream& s = d.strm;
  s.next_out = reinterpret_cast<std::uint8_t*>(out.data());
  s.avail_out = out.size();
  while (s.avail_out > 0) {
    if (s.avail_in == 0 && !d.input_done) {
      ssize_t n;
      do {
        n = ::read(fd_.get(), d.input, sizeof d.input);
      } while (n < 0 && errno == EINTR);
      if (n < 0) return std::unexpected(std::error_code(errno, std::generic_category()).message());
      if (n == 0) d.input_done = true;
      s.next_in = reinterpret_cast<const std::uint8_t*>(d.input);
      s.avail_in = static_cast<std::size_t>(n);
    }
    const lzma_ret ret = lzma_code(&s, d.input_done ? LZMA_FINISH : LZMA_RUN);
    if (ret == LZMA_STREAM_END) {
      d.ended = true;
      break;
    }
    if (ret != LZMA_OK) return std::unexpected(lzma_text(ret));
  }
  return out.size() - s.avail_out;
}

}  // namespace lvkw_core::util
