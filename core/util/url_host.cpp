// Host parsing for the URL parser: IPv6 and IPv4 literals, domain names
// through UTS #46, opaque hosts of non-special schemes; and the
// percent-encoding helpers the parser shares.
#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <memory>

#include "core/util/text_case.hpp"
#include "core/util/url.hpp"
#include "core/util/utf8.hpp"

namespace lvkw_core::util::url {
namespace {

using text_case::ascii_lower;
using text_case::is_ascii_digit;
using text_case::is_ascii_hex;

// The failure converts to a ParseResult of whatever value type the calling function returns, so
// the host, IPv4, IPv6 and domain parsers share it. Pass fixed text only.
std::unexpected<ParseError> host_failure(std::string reason) { return std::unexpected(ParseError{std::move(reason)}); }

// Expects a hex digit: a character outside 0-9 and a-f falls through to the upper-case arithmetic,
// so callers test it with is_ascii_hex first.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// ---- percent-encode sets ---------------------------------------------------

bool in_set(unsigned char b, EncodeSet set) {
  if (b < 0x20 || b > 0x7E) return true;
  const auto c = static_cast<char>(b);
  auto one_of = [c](std::string_view chars) { return chars.find(c) != std::string_view::npos; };
  switch (set) {
    case EncodeSet::C0Control: return false;
    case EncodeSet::Fragment: return one_of(" \"<>`");
    case EncodeSet::Query: return one_of(" \"#<>");
    case EncodeSet::SpecialQuery: return one_of(" \"#<>'");
    case EncodeSet::Path: return one_of(" \"#<>?`{}");
    case EncodeSet::Userinfo: return one_of(" \"#<>?`{}/:;=@[\\]^|");
    // Only this set lists "%". The other sets leave existing escapes alone: "%41" stays as it is
    // under Path but becomes "%2541" under Component.
    case EncodeSet::Component: return one_of(" \"#<>?`{}/:;=@[\\]^|$%&+,");
  }
  return true;
}

// ---- IPv6 ------------------------------------------------------------------

using Ipv6 = std::array<std::uint16_t, 8>;

// The standard's IPv6 parser, step by step (pointer past the end reads as EOF).
ParseResult<Ipv6> parse_ipv6(std::string_view in) {
  // Must start as zeros: the loop stores nothing for the pieces that "::" stands for, and the
  // embedded IPv4 step builds on the old value.
  Ipv6 address{};
  int piece = 0;
  // piece is the next slot to fill. compress is the slot just after a "::", or -1 while none has
  // been seen.
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };
  const auto bad = host_failure("invalid IPv6 address");

  if (at(p) == ':') {
    if (at(p + 1) != ':') return bad;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return bad;
    // The separator after a piece is consumed further down, so a colon here is the second half of
    // "::". A second "::" is refused because the length of each gap could not be told.
    if (at(p) == ':') {
      if (compress != -1) return bad;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && at(p) != -1 && is_ascii_hex(static_cast<char>(at(p)))) {
      value = value * 0x10 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return bad;
      // These digits were read as hex but belong to a decimal number, so step back and read them
      // again.
      p -= length;
      // The IPv4 part needs two slots; starting later than slot 6 would write past the array.
      if (piece > 6) return bad;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return bad;
          }
        }
        if (at(p) == -1 || !is_ascii_digit(static_cast<char>(at(p)))) return bad;
        while (at(p) != -1 && is_ascii_digit(static_cast<char>(at(p)))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            // A digit after a leading zero, as in "01", is refused here, unlike in parse_ipv4,
            // where the zero means octal.
            return bad;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return bad;
          ++p;
        }
        // Two decimal numbers share one piece: "192.168" stores 0xC0, then 0xC0 * 0x100 + 0xA8 =
        // 0xC0A8. The second and fourth numbers complete a piece.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return bad;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end, as in "1:", has no piece after it. A closing "::" is taken by
      // the branch above instead.
      if (at(p) == -1) return bad;
    } else if (at(p) != -1) {
      return bad;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  // Moves the pieces written after "::" to the end, last one first. For "1::2" the loop leaves
  // slot 0 = 1, slot 2 = 2, compress = 2 and piece = 3, so one swap puts the 2 in slot 7 and zeros
  // fill the middle.
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return bad;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6& address) {
  // Compress the first longest run of two or more zero pieces.
  int compress = -1, best = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    // The strict comparison keeps the earlier of two equal runs: 1:0:0:2:0:0:3:4 is written
    // "1::2:0:0:3:4".
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // A piece before the run has already written its own colon, so one more completes "::"; at
      // slot 0 both are needed.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece;
    // Builds hex digits from the low end without leading zeros. A zero piece gives no digits,
    // hence the "0" below.
    for (unsigned v = address[i]; v != 0; v >>= 4) piece.insert(piece.begin(), kHex[v & 0xF]);
    out += piece.empty() ? "0" : piece;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// ---- IPv4 ------------------------------------------------------------------

// One dotted part in decimal, octal ("0" prefix) or hex ("0x" prefix).
// Values saturate just above 2^32: anything that large fails the caller anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view in) {
  if (in.empty()) return std::nullopt;
  unsigned radix = 10;
  // "0x" with nothing after it passes and counts as 0, because the digit loop then has nothing to
  // reject.
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    in.remove_prefix(2);
    radix = 16;
  } else if (in.size() >= 2 && in[0] == '0') {
    in.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (const char c : in) {
    unsigned digit = 0;
    if (radix == 16 && is_ascii_hex(c)) {
      digit = static_cast<unsigned>(hex_value(c));
    } else if (radix != 16 && c >= '0' && c < static_cast<char>('0' + radix)) {
      digit = static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
    // Capping at each digit keeps the product far below the 64-bit limit however long the text is,
    // while the capped value still exceeds every limit parse_ipv4 checks.
    value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 33);
  }
  return value;
}

// Gives at least one part, even for empty text, so callers may use back() freely. The parts are
// views into s and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Decides whether a host is handled as IPv4 or as a name, by its last label alone; one trailing
// dot is ignored.
bool ends_in_a_number(std::string_view in) {
  auto parts = split_dots(in);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

ParseResult<std::string> parse_ipv4(std::string_view in) {
  const auto bad = host_failure("invalid IPv4 address");
  auto parts = split_dots(in);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return bad;
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    const auto n = parse_ipv4_number(part);
    if (!n) return bad;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return bad;
  }
  // The last number fills all the bytes the earlier ones leave. With two parts the limit is 2^24,
  // with four it is 2^8.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return bad;
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return std::to_string((ipv4 >> 24) & 0xFF) + "." + std::to_string((ipv4 >> 16) & 0xFF) + "." +
         std::to_string((ipv4 >> 8) & 0xFF) + "." + std::to_string(ipv4 & 0xFF);
}

// ---- domains -----------------------------------------------------------------

bool is_forbidden_host_byte(unsigned char b) {
  // The explicit length is needed because the list begins with a NUL, which would otherwise end it
  // at once.
  static constexpr std::string_view kForbidden{"\0\t\n\r #/:<>?@[\\]^|", 17};
  return kForbidden.find(static_cast<char>(b)) != std::string_view::npos;
}

bool is_forbidden_domain_byte(unsigned char b) {
  return is_forbidden_host_byte(b) || b <= 0x1F || b == '%' || b == 0x7F;
}

// The UTS #46 processor with the URL Standard's options: non-transitional,
// CheckBidi and CheckJoiners on, no STD3 rules. ICU has no switch for
// CheckHyphens or VerifyDnsLength, so their errors are masked out below.
// Built once; ICU documents the object as immutable and thread-safe.
const UIDNA* uts46() {
  struct Close {
    void operator()(UIDNA* p) const {
      if (p) uidna_close(p);
    }
  };
  // Static initialisation runs this once, even with concurrent first calls. A failed open leaves a
  // null that later calls get too, and domain_to_ascii turns it into an error.
  static const std::unique_ptr<UIDNA, Close> instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* p = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                   UIDNA_NONTRANSITIONAL_TO_UNICODE,
                               &status);
    return std::unique_ptr<UIDNA, Close>(U_SUCCESS(status) ? p : nullptr);
  }();
  return instance.get();
}

// With these masked, a name such as "a..b" gets through ICU just as it does on the plain ASCII
// path.
constexpr std::uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                             UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                             UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// Expects text that is already percent-decoded and valid UTF-8. Gives the lower-case ASCII form
// that parse_host then tests for IPv4.
ParseResult<std::string> domain_to_ascii(const std::string& domain) {
  const bool ascii = std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  bool has_ace = false;
  for (const auto label : split_dots(domain)) {
    // An "xn--" label is ASCII, yet its Punycode still has to be decoded and validated, so it
    // rules out the fast path.
    if (text_case::starts_with_ascii_ci(label, "xn--")) has_ace = true;
  }
  std::string result;
  if (ascii && !has_ace) {
    // The standard's fast path: plain ASCII needs lower-casing only.
    result = ascii_lower(domain);
  } else {
    const UIDNA* idna = uts46();
    if (!idna) return host_failure("invalid international domain name");
    std::string out(domain.size() * 4 + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
      UErrorCode status = U_ZERO_ERROR;
      UIDNAInfo info = UIDNA_INFO_INITIALIZER;
      const int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                               static_cast<int32_t>(out.size()), &info, &status);
      if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
        // On overflow ICU reports the full length needed, so the second attempt gets a buffer of
        // that size plus a terminator. A second overflow counts as failure.
        out.assign(static_cast<std::size_t>(n) + 1, '\0');
        continue;
      }
      if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) {
        return host_failure("invalid international domain name");
      }
      out.resize(static_cast<std::size_t>(n));
      break;
    }
    result = std::move(out);
  }
  // A non-empty input can still end up empty: a lone soft hyphen is mapped to nothing.
  if (result.empty()) return host_failure("empty host");
  // Checked on the final text because decoding and mapping can both produce forbidden characters:
  // "a%2Fb" arrives here as "a/b" and is refused.
  for (const char c : result) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) return host_failure("invalid domain character");
  }
  return result;
}

}  // namespace

void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (in_set(b, set)) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      out += c;
    }
  }
}

std::string percent_encode(std::string_view bytes, EncodeSet set) {
  std::string out;
  out.reserve(bytes.size());
  percent_encode_append(out, bytes, set);
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Decodes in a single pass, so "%2541" gives "%41" and not "A". The output may be arbitrary
    // bytes, which is why parse_host passes it through utf8::lossy.
    if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex(text[i + 1]) && is_ascii_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

ParseResult<Host> parse_host(std::string_view input, bool special) {
  // Brackets mean IPv6 for both kinds of scheme, and the text inside is parsed without decoding
  // escapes.
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return host_failure("invalid IPv6 address");
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::unexpected(address.error());
    return Host{HostKind::Ipv6, serialize_ipv6(*address)};
  }
  if (!special) {
    if (input.empty()) return Host{HostKind::Empty, ""};
    for (const char c : input) {
      if (is_forbidden_host_byte(static_cast<unsigned char>(c))) return host_failure("invalid host character");
    }
    // The C0Control set does not cover "%", so escapes already in an opaque host are kept as
    // written.
    return Host{HostKind::Opaque, percent_encode(input, EncodeSet::C0Control)};
  }
  if (input.empty()) return host_failure("empty host");
  // Escapes are decoded first, so "%2E" and "." are the same label separator.
  const std::string domain = utf8::lossy(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::unexpected(ascii.error());
  // Tested on the ASCII form, so digits written as escapes or in full-width form are recognised as
  // an IPv4 address too.
  if (ends_in_a_number(*ascii)) {
    auto ipv4 = parse_ipv4(*ascii);
    if (!ipv4) return std::unexpected(ipv4.error());
    return Host{HostKind::Ipv4, std::move(*ipv4)};
  }
  return Host{HostKind::Domain, std::move(*ascii)};
}

}  // namespace lvkw_core::util::url
