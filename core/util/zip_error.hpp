// The fixed texts of minizip's failures as the writer reports them:
// Error::Parse "zip" with "not a valid ZIP archive", "CRC-32 mismatch",
// "damaged compressed data", the OS error's text for an I/O failure, or
// "ZIP library error {}" for any other code. The reader (our own) uses the
// same subject and texts.
#pragma once

#include <string_view>

#include "core/error.hpp"

namespace lvkw_core::util {

inline constexpr std::string_view kZipWhat = "zip";

// `code` is a minizip (UNZ_*, ZIP_*) or zlib (Z_*) result; `os_errno` the
// last OS error seen by the file callbacks, 0 when none.
Error zip_error(int code, int os_errno);

}  // namespace lvkw_core::util
