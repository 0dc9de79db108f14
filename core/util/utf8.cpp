/*
 * Decodes, checks, repairs, trims, counts and cuts UTF-8 text. Reading rests on decode_at, which
 * takes one sequence at a position and reports how many bytes it used, at least one even for bad
 * input, so loops that advance by that length always end. Most of the loops step over ASCII bytes
 * themselves and call it only for the rest. Writing rests on encode, which append wraps for
 * strings. The trimming and cutting functions return views into the caller's text, so that text
 * must outlive them.
 */
#include "core/util/utf8.hpp"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lvkw_core::util::utf8 {
namespace {

// Allowed range of the second byte for each lead byte; later bytes are 80..BF.
struct LeadInfo {
  std::size_t len;
  unsigned char lo, hi;
};

// The narrowed second-byte ranges shut out overlong forms (E0, F0), surrogates (ED) and values
// above U+10FFFF (F4). Length 0 marks a byte that cannot start a sequence.
LeadInfo lead_info(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// Whether the 16 bytes at p are all ASCII.
bool ascii16(const char* p) {
#if defined(__SSE2__)
  return _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))) == 0;
#else
  std::uint64_t a, b;
  std::memcpy(&a, p, 8);
  std::memcpy(&b, p + 8, 8);
  return ((a | b) & 0x8080808080808080ULL) == 0;
#endif
}

}  // namespace

Decoded decode_at(std::string_view s, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return {b0, 1, true};
  const LeadInfo info = lead_info(b0);
  if (info.len == 0) return {kReplacement, 1, false};
  // Keeps the payload bits of the lead byte: 5, 4 or 3 for lengths 2, 3 and 4. E2 82 AC goes 0x2,
  // 0x82, 0x20AC.
  char32_t cp = b0 & (0xFF >> (info.len + 1));
  for (std::size_t i = 1; i < info.len; ++i) {
    if (pos + i >= s.size()) return {kReplacement, i, false};
    const auto b = static_cast<unsigned char>(s[pos + i]);
    const unsigned char lo = i == 1 ? info.lo : 0x80;
    const unsigned char hi = i == 1 ? info.hi : 0xBF;
    // The offending byte is not consumed, as it may start a character of its own: in E2 82 41 the
    // first two bytes become one U+FFFD and "A" survives.
    if (b < lo || b > hi) return {kReplacement, i, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, info.len, true};
}

bool is_valid(std::string_view s) {
  const char* const data = s.data();
  for (std::size_t i = 0; i < s.size();) {
    // ASCII runs, the bulk of most texts, sixteen bytes at a time.
    while (s.size() - i >= 16 && ascii16(data + i)) i += 16;
    if (i >= s.size()) break;
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const Decoded d = decode_at(s, i);
    if (!d.valid) return false;
    i += d.len;
  }
  return true;
}

std::string lossy(std::string&& s) {
  if (is_valid(s)) return std::move(s);
  // The explicit view selects the copying overload; passing s as an rvalue would call this
  // function again.
  return lossy(std::string_view(s));
}

std::string lossy(std::string_view s) {
  if (is_valid(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (std::size_t i = 0; i < s.size();) {
    const Decoded d = decode_at(s, i);
    if (d.valid) {
      out.append(s.substr(i, d.len));
    } else {
      // A replacement takes three bytes and may stand for a single bad one, so the output can
      // outgrow the reserved size.
      append(out, kReplacement);
    }
    i += d.len;
  }
  return out;
}

// The caller provides room for four bytes; no terminator is written. U+20AC takes the three-byte
// branch and gives E2 82 AC.
std::size_t encode(char32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

void append(std::string& out, char32_t cp) {
  char bytes[4];
  out.append(bytes, encode(cp, bytes));
}

std::u32string to_u32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const Decoded d = decode_at(s, i);
    out.push_back(d.cp);
    i += d.len;
  }
  return out;
}

std::string from_u32(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t cp : s) append(out, cp);
  return out;
}

bool is_white_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // Covers the run of typographic spaces; the zero width space U+200B lies just outside and is
      // not trimmed.
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (!is_ascii_white_space(b)) break;
      ++i;
      continue;
    }
    const Decoded d = decode_at(s, i);
    // A bad sequence stops the trim, so its bytes stay in the result.
    if (!d.valid || !is_white_space(d.cp)) break;
    i += d.len;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  // Walk forward, remembering where the last non-space character ended:
  // walking backwards would misread ill-formed tails.
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      if (!is_ascii_white_space(b)) end = i;
      continue;
    }
    const Decoded d = decode_at(s, i);
    i += d.len;
    // Bad bytes count as content, so white space before them is kept.
    if (!d.valid || !is_white_space(d.cp)) end = i;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::size_t count_chars(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) {
    i += static_cast<unsigned char>(s[i]) < 0x80 ? 1 : decode_at(s, i).len;
  }
  return n;
}

std::size_t count_utf16_units(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      ++n;
      continue;
    }
    const Decoded d = decode_at(s, i);
    i += d.len;
    // A four-byte sequence such as U+1F600 needs a surrogate pair, hence two units.
    n += d.cp > 0xFFFF ? 2 : 1;
  }
  return n;
}

std::string_view head(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  // Reading s[cut] is in range because s is longer than max_bytes. The loop backs up while the
  // first dropped byte is a continuation byte: for "a" plus the euro sign and a limit of 3, cut
  // goes from 3 to 1 and leaves "a".
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return s.substr(0, cut);
}

}  // namespace lvkw_core::util::utf8
