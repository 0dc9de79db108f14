#include "core/error.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "core/util/utf8.hpp"

namespace lvkw_core::error {

Error Error::checksum(std::string what, std::string expected, std::string got) {
  Error e(Kind::Checksum, std::move(what));
  e.expected_ = std::move(expected);
  e.got_ = std::move(got);
  return e;
}

Error Error::io(const std::filesystem::path& path, std::error_code source) {
  return io(std::string_view(path.native()), source);
}

Error Error::io(std::string_view path_text, std::error_code source) {
  Error e(Kind::Io, util::utf8::lossy(path_text));
  e.os_error_ = source;
  return e;
}

Error Error::io_errno(const std::filesystem::path& path, int errno_value) {
  return io(path, std::error_code(errno_value, std::generic_category()));
}

Error Error::io_detail(const std::filesystem::path& path, std::string detail) {
  Error e = io(path, std::make_error_code(std::errc::io_error));
  e.detail_ = std::move(detail);
  return e;
}

std::string Error::message() const {
  switch (kind_) {
    case Kind::Network: return "network: " + text_;
    case Kind::HostNotAllowed: return "host not allowed: " + text_;
    case Kind::Checksum: return fmt::format("checksum mismatch for {}: expected {}, got {}", text_, expected_, got_);
    case Kind::Parse: return fmt::format("parse {}: {}", what_, text_);
    case Kind::ReaperRunning: return fmt::format("REAPER is running ({}); close it first", text_);
    case Kind::NotFound: return "not found: " + text_;
    case Kind::Unsupported: return "unsupported: " + text_;
    case Kind::Registry: return "registry: " + text_;
    case Kind::Io: return fmt::format("io {}: {}", text_, detail_.empty() ? os_error_.message() : detail_);
    case Kind::Cancelled: return "cancelled: " + text_;
    case Kind::Other: return text_;
  }
  return text_;
}

}  // namespace lvkw_core::error
