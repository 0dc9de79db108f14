// UTF-8 text helpers: decoding with U+FFFD for ill-formed input, Unicode
// White_Space trimming and code-point counting. Every lossy conversion in
// the project goes through lossy(), so equal inputs give equal texts (and
// equal ids where a text is hashed).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lvkw_core::util::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t cp;      // the code point, or U+FFFD for an ill-formed sequence
  std::size_t len;  // bytes consumed: the sequence, or its maximal ill-formed subpart
  bool valid;
};

// Decodes the code point at s[pos]. REQUIRES: pos < s.size().
Decoded decode_at(std::string_view s, std::size_t pos);

bool is_valid(std::string_view s);

// Replaces each maximal ill-formed subsequence by one U+FFFD.
std::string lossy(std::string_view s);
// The same for a text the caller gives up: a valid one is handed back as it
// is, without a copy.
std::string lossy(std::string&& s);
inline std::string lossy(const char* s) { return lossy(std::string_view(s)); }

// Writes the UTF-8 form of cp (at most 4 bytes) to out; gives its length.
std::size_t encode(char32_t cp, char* out);
void append(std::string& out, char32_t cp);
std::u32string to_u32(std::string_view s);  // lossy
std::string from_u32(std::u32string_view s);

// Unicode's White_Space property.
bool is_white_space(char32_t cp);
// The same for a byte below 0x80: tab to carriage return, and the blank.
constexpr bool is_ascii_white_space(unsigned char b) { return b == ' ' || (b >= 0x09 && b <= 0x0D); }

// Trims White_Space at both ends (ill-formed bytes are never trimmed).
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// Number of code points (an ill-formed subsequence counts as one).
std::size_t count_chars(std::string_view s);
// Number of UTF-16 code units the same text takes (a JavaScript string's
// length): two for a code point above U+FFFF, one for every other one and
// for an ill-formed subsequence.
std::size_t count_utf16_units(std::string_view s);

// The longest start of `s` of at most `max_bytes` bytes that does not end
// inside a character's bytes.
std::string_view head(std::string_view s, std::size_t max_bytes);

}  // namespace lvkw_core::util::utf8
