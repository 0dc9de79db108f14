// URL parsing after the WHATWG URL Standard: absolute parsing, resolution of a
// reference against a base, and serialisation, for the special schemes (ftp,
// file, http, https, ws, wss) and every other scheme (opaque hosts and opaque
// paths). Domain names go through ICU's UTS #46 processing with the options
// the standard names, so "GitHub.COM" and "xn--" forms compare as the
// network sees them.
//
// Every part of the system that parses an address uses this one parser: the
// host that a policy check approves must be the host that is contacted, and
// the client is handed only the serialisation made here.
//
// Input that is not valid UTF-8 is read with U+FFFD in place of each bad
// sequence (the standard works on Unicode scalar values).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lvkw_core::util::url {

// Why a text is not a URL: a short lower-case reason that never repeats the
// input (an address can carry a password).
struct ParseError {
  std::string reason;
  const std::string& message() const { return reason; }
  friend bool operator==(const ParseError&, const ParseError&) = default;
};

template <class T>
using ParseResult = std::expected<T, ParseError>;

enum class HostKind { Domain, Ipv4, Ipv6, Opaque, Empty };

struct Host {
  HostKind kind = HostKind::Empty;
  // The serialised host: "example.com", "192.168.0.1", "[::1]", an opaque
  // host as percent-encoded text, or "" for the empty host (file URLs).
  std::string text;
  friend bool operator==(const Host&, const Host&) = default;
};

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;  // percent-encoded as serialised
  std::string password;  // percent-encoded as serialised; empty means none
  std::optional<Host> host;
  // Absent both when none was written and when it equalled the scheme's
  // default port (which the standard drops).
  std::optional<std::uint16_t> port;
  // With opaque_path false: the path segments ("/a/b" is {"a", "b"}).
  // With opaque_path true (as in "mailto:x"): exactly one item, the text.
  std::vector<std::string> path;
  bool opaque_path = false;
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  bool is_special() const;
  // The whole serialisation ("href").
  std::string href() const;
  // The serialisation without "#fragment": what goes on the wire.
  std::string href_without_fragment() const;
  // The host in its text form, "" when the URL has none.
  std::string host_text() const;
  // "/a/b", or the opaque path.
  std::string path_text() const;

  friend bool operator==(const Url&, const Url&) = default;
};

// Parses `input` as an absolute URL, or as a reference resolved against
// `base` when one is given.
ParseResult<Url> parse(std::string_view input, const Url* base = nullptr);

// The host parser on its own (`special` selects domain processing instead of
// an opaque host). `input` is the host as written, percent-escapes included.
ParseResult<Host> parse_host(std::string_view input, bool special);

bool is_special_scheme(std::string_view scheme);
// 21, 80, 443 for the special schemes that have one; none otherwise.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// The percent-encode sets of the standard. Every set also holds the C0
// controls and all bytes above 0x7E.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo, Component };

void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set);
std::string percent_encode(std::string_view bytes, EncodeSet set);
// "%41" becomes "A"; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace lvkw_core::util::url
