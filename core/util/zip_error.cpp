#include "core/util/zip_error.hpp"

#include <minizip/unzip.h>
#include <minizip/zip.h>

#include <system_error>

#include <fmt/format.h>

namespace lvkw_core::util {

Error zip_error(int code, int os_errno) {
  static_assert(UNZ_BADZIPFILE == ZIP_BADZIPFILE && UNZ_ERRNO == ZIP_ERRNO);
  auto parse = [](std::string text) { return Error::parse(kZipWhat, std::move(text)); };
  switch (code) {
    case UNZ_BADZIPFILE: return parse("not a valid ZIP archive");
    case UNZ_CRCERROR: return parse("CRC-32 mismatch");
    case UNZ_ERRNO:
      // A short read without an OS error is a file that ends too early.
      if (os_errno == 0) return parse("not a valid ZIP archive");
      return parse(std::error_code(os_errno, std::generic_category()).message());
    case Z_STREAM_ERROR:
    case Z_DATA_ERROR:
    case Z_MEM_ERROR:
    case Z_BUF_ERROR:
    case Z_VERSION_ERROR: return parse("damaged compressed data");
    default: return parse(fmt::format("ZIP library error {}", code));
  }
}

}  // namespace lvkw_core::util
