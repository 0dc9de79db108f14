// The one error type of the core library. Every fallible core function
// returns Result<T>; nothing throws across a module boundary. The message
// text is what the user sees, so the message forms are part of the interface.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace lvkw_core::error {

// The subject of a parse error ("url", "builds.json"): a text that lives as
// long as the program. It can only be made while compiling, from a string
// literal or a constant view of one, so it never refers to a temporary.
class ParseWhat {
 public:
  consteval ParseWhat(const char* text) : text_(text) {}
  consteval ParseWhat(std::string_view text) : text_(text) {}
  constexpr std::string_view view() const { return text_; }

 private:
  std::string_view text_;
};

class Error {
 public:
  // The position of a case is its identity: the command layer maps cases to
  // interface codes by it. Never reorder.
  enum class Kind : std::uint8_t {
    Network = 0,
    HostNotAllowed = 1,
    Checksum = 2,
    Parse = 3,
    ReaperRunning = 4,
    NotFound = 5,
    Unsupported = 6,
    Registry = 7,
    Io = 8,
    Cancelled = 9,
    Other = 10,
  };

  static Error network(std::string text) { return Error(Kind::Network, std::move(text)); }
  static Error host_not_allowed(std::string text) { return Error(Kind::HostNotAllowed, std::move(text)); }
  static Error checksum(std::string what, std::string expected, std::string got);
  static Error reaper_running(std::string process) { return Error(Kind::ReaperRunning, std::move(process)); }
  static Error not_found(std::string text) { return Error(Kind::NotFound, std::move(text)); }
  static Error unsupported(std::string text) { return Error(Kind::Unsupported, std::move(text)); }
  static Error registry(std::string text) { return Error(Kind::Registry, std::move(text)); }
  static Error cancelled(std::string text) { return Error(Kind::Cancelled, std::move(text)); }
  static Error other(std::string text) { return Error(Kind::Other, std::move(text)); }

  // `path` becomes its display text at once (invalid UTF-8 turns into U+FFFD);
  // the OS error is kept as it is.
  static Error io(const std::filesystem::path& path, std::error_code source);
  static Error io(std::string_view path_text, std::error_code source);
  // From errno, the usual way system calls report.
  static Error io_errno(const std::filesystem::path& path, int errno_value);
  // A failure a library describes in its own words (an archive reader's
  // message): `detail` is shown where the OS error's text would be.
  static Error io_detail(const std::filesystem::path& path, std::string detail);

  // `what` is kept as a view, never copied. The source error's message text
  // is all that remains.
  static Error parse(ParseWhat what, std::string msg) {
    Error e(Kind::Parse, std::move(msg));
    e.what_ = what.view();
    return e;
  }
  // Any reader error with a message() member (JSON, XML, ZIP, ...).
  template <class Source>
    requires requires(const Source& s) {
      { s.message() } -> std::convertible_to<std::string>;
    }
  static Error parse(ParseWhat what, const Source& source) {
    return parse(what, std::string(source.message()));
  }

  Kind kind() const { return kind_; }
  // The case number, 0 to 10.
  int code() const { return static_cast<int>(kind_); }

  // The whole message, as the user sees it.
  std::string message() const;

  // The payload: the main text of every case; the "what" of Parse; the
  // expected and found digests of Checksum; the OS error of Io.
  const std::string& text() const { return text_; }
  std::string_view parse_what() const { return what_; }
  const std::string& expected() const { return expected_; }
  const std::string& got() const { return got_; }
  std::error_code os_error() const { return os_error_; }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  Error(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;           // payload; for Checksum the item, for Io the path text
  std::string_view what_;      // Parse only
  std::string expected_, got_; // Checksum only
  std::error_code os_error_;   // Io only
  std::string detail_;         // Io only: a library's text shown instead of the OS error's
};

template <class T>
using Result = std::expected<T, Error>;

}  // namespace lvkw_core::error

namespace lvkw_core {
using error::Error;
using error::Result;
}  // namespace lvkw_core
