#include "core/util/xml_reader.hpp"

#include <array>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "core/util/text_case.hpp"
#include "core/util/utf8.hpp"

namespace lvkw_core::util::xml {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::size_t npos = std::string_view::npos;

// Byte classes, so that each scanning loop tests one table entry per byte.
enum : std::uint8_t {
  kSpace = 1,         // the four XML white-space bytes
  kTagNameStop = 2,   // ends an element name: white space, `>`, `/`
  kAttrNameStop = 4,  // ends an attribute name: white space, `=`, quotes, `<`, `>`, `/`
};

constexpr std::array<std::uint8_t, 256> kClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (unsigned char c : {' ', '\t', '\n', '\r'}) t[c] = kSpace | kTagNameStop | kAttrNameStop;
  for (unsigned char c : {'>', '/'}) t[c] |= kTagNameStop | kAttrNameStop;
  for (unsigned char c : {'=', '"', '\'', '<'}) t[c] |= kAttrNameStop;
  return t;
}();

constexpr bool has(char c, std::uint8_t cls) { return (kClass[static_cast<unsigned char>(c)] & cls) != 0; }

// Whether the n bytes at a and b are equal; short runs (names) without a
// library call.
inline bool same_bytes(const char* a, const char* b, std::size_t n) {
  if (n >= 8) {
    if (n > 16) return std::memcmp(a, b, n) == 0;
    std::uint64_t a0, b0, a1, b1;
    std::memcpy(&a0, a, 8);
    std::memcpy(&b0, b, 8);
    std::memcpy(&a1, a + n - 8, 8);
    std::memcpy(&b1, b + n - 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  if (n >= 4) {
    std::uint32_t a0, b0, a1, b1;
    std::memcpy(&a0, a, 4);
    std::memcpy(&b0, b, 4);
    std::memcpy(&a1, a + n - 4, 4);
    std::memcpy(&b1, b + n - 4, 4);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  for (std::size_t k = 0; k < n; ++k) {
    if (a[k] != b[k]) return false;
  }
  return true;
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && same_bytes(a.data(), b.data(), a.size());
}

// The first byte of class `stop` in [i, n) of d, or n. Names are short: a
// plain loop over the table ends sooner than any wider scan.
std::size_t name_end(const char* d, std::size_t i, std::size_t n, std::uint8_t stop) {
  for (; n - i >= 4; i += 4) {
    if (has(d[i], stop)) return i;
    if (has(d[i + 1], stop)) return i + 1;
    if (has(d[i + 2], stop)) return i + 2;
    if (has(d[i + 3], stop)) return i + 3;
  }
  while (i < n && !has(d[i], stop)) ++i;
  return i;
}

// Up to this many attributes a repeated name is looked for by comparing
// with each earlier one; beyond, through a sorted set, so that a tag with
// very many attributes costs n log n rather than n squared.
constexpr std::size_t kLinearNames = 8;

// memchr over [from, to) of s; npos when absent.
std::size_t find_char(std::string_view s, char c, std::size_t from, std::size_t to) {
  if (from >= to) return npos;
  const void* hit = std::memchr(s.data() + from, c, to - from);
  return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - s.data()) : npos;
}

// The first `a` or `b` in [p, end), or end. Text runs and attribute values
// are scanned sixteen bytes at a time where the processor allows.
const char* find_either(const char* p, const char* end, char a, char b) {
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(a);
  const __m128i vb = _mm_set1_epi8(b);
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)));
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end && *p != a && *p != b) ++p;
  return p;
}

// The first `c` followed by `rest` at or after `from`, for the closing
// delimiters `-->`, `]]>` and `?>`.
std::size_t find_close(std::string_view s, std::size_t from, std::string_view close) {
  const char first = close.front();
  const std::string_view rest = close.substr(1);
  while (from < s.size()) {
    const std::size_t at = find_char(s, first, from, s.size());
    if (at == npos) return npos;
    if (s.substr(at + 1, rest.size()) == rest) return at;
    from = at + 1;
  }
  return npos;
}

}  // namespace

Attributes& Attributes::operator=(const Attributes& other) {
  if (this == &other) return *this;
  entries_ = other.entries_;
  decoded_ = other.decoded_;
  rebase(other.decoded_.data(), other.decoded_.size());
  return *this;
}

Attributes& Attributes::operator=(Attributes&& other) noexcept {
  if (this == &other) return *this;
  const char* from = other.decoded_.data();
  const std::size_t size = other.decoded_.size();
  entries_ = std::move(other.entries_);
  decoded_ = std::move(other.decoded_);
  rebase(from, size);  // a moved vector keeps its buffer; this costs nothing then
  other.clear();
  return *this;
}

void Attributes::rebase(const char* from_data, std::size_t from_size) {
  if (from_size == 0 || from_data == decoded_.data()) return;
  const auto lo = reinterpret_cast<std::uintptr_t>(from_data);
  for (Attribute& a : entries_) {
    const auto at = reinterpret_cast<std::uintptr_t>(a.value.data());
    if (at >= lo && at - lo < from_size) a.value = std::string_view(decoded_.data() + (at - lo), a.value.size());
  }
}

Reader::Reader(std::string_view document) : doc_(document) {
  if (doc_.starts_with(kBom)) pos_ = kBom.size();
  open_.resize(16);
}

bool Reader::fail(std::size_t offset, std::string what) {
  fault_ = Fault{std::move(what), offset};
  return false;
}

// The event is built in place in the returned object: every path returns `out`.
std::expected<Event, Fault> Reader::next() {
  std::expected<Event, Fault> out;
  Event& e = *out;
  const char* const begin = doc_.data();
  const char* const end = begin + doc_.size();
  for (;;) {
    if (pos_ >= doc_.size()) {
      e.kind = EventKind::Eof;
      e.offset = doc_.size();
      return out;
    }
    const std::size_t start = pos_;
    const char c = begin[start];
    if (c == '<') {
      if (!markup(e)) out = std::unexpected(std::move(fault_));
      return out;
    }
    if (c == '&') {
      // A reference ends at its `;`, which must come before the next markup.
      const char* semi = find_either(begin + start + 1, end, ';', '<');
      if (semi == end || *semi != ';') {
        fail(start, "`&` without a closing `;`");
        out = std::unexpected(std::move(fault_));
        return out;
      }
      pos_ = static_cast<std::size_t>(semi - begin) + 1;
      if (skip_text_) continue;
      e.kind = EventKind::Reference;
      e.name = doc_.substr(start + 1, pos_ - start - 2);
      e.offset = start;
      return out;
    }
    pos_ = static_cast<std::size_t>(find_either(begin + start, end, '<', '&') - begin);
    if (skip_text_) continue;
    e.kind = EventKind::Text;
    e.text = doc_.substr(start, pos_ - start);
    e.offset = start;
    return out;
  }
}

[[gnu::always_inline]] inline bool Reader::markup(Event& e) {
  const std::size_t start = pos_;
  if (start + 1 >= doc_.size()) return fail(start, "markup left open at the end of input");
  switch (doc_[start + 1]) {
    case '/': return end_tag(e, start);
    case '!': return bang(e, start);
    case '?': return processing(e, start);
    default: return tag(e, start);
  }
}

[[gnu::always_inline]] inline bool Reader::tag(Event& e, std::size_t start) {
  // One pass: the name, then the attributes up to the closing `>` or `/>`.
  // Reading the attributes is what finds the end of the tag, since a quoted
  // value may hold `>` itself. A `/` not followed by `>` belongs to the name.
  const char* const d = doc_.data();
  const std::size_t n = doc_.size();
  std::size_t i = start + 1;
  for (;;) {
    i = name_end(d, i, n, kTagNameStop);
    if (i < n && d[i] == '/' && (i + 1 >= n || d[i + 1] != '>')) {
      ++i;
      continue;
    }
    break;
  }
  if (i >= n) return fail(start, "tag left open at the end of input");
  if (i == start + 1) return fail(start, "element name expected after `<`");
  const std::size_t attrs_start = i;
  if (!scan_attributes(i, start)) return false;
  const bool empty = d[i] == '/';
  pos_ = i + (empty ? 2 : 1);
  const std::string_view name(d + start + 1, attrs_start - start - 1);
  e.kind = empty ? EventKind::Empty : EventKind::Start;
  e.name = name;
  e.attrs = std::string_view(d + attrs_start, i - attrs_start);
  e.offset = start;
  if (depth_ > 0) e.parent = innermost();
  if (!empty) open(start + 1, attrs_start - start - 1);
  return true;
}

[[gnu::always_inline]] inline bool Reader::end_tag(Event& e, std::size_t start) {
  const std::size_t n = doc_.size();
  // The usual case: the innermost open element's name, then `>`.
  if (depth_ > 0) {
    const std::string_view open = innermost();
    const std::size_t gt = start + 2 + open.size();
    if (gt < n && doc_[gt] == '>' && same_bytes(doc_.data() + start + 2, open.data(), open.size())) {
      close_innermost();
      pos_ = gt + 1;
      e.kind = EventKind::End;
      e.name = doc_.substr(start + 2, open.size());
      e.offset = start;
      return true;
    }
  }
  const std::size_t gt = find_char(doc_, '>', start + 2, n);
  if (gt == npos) return fail(start, "end tag left open at the end of input");
  std::string_view name = doc_.substr(start + 2, gt - start - 2);
  while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
  if (depth_ == 0) return fail(start, fmt::format("end tag `{}` has no open element", name));
  if (innermost() != name) {
    return fail(start, fmt::format("end tag `{}` does not match the open element `{}`", name, innermost()));
  }
  close_innermost();
  pos_ = gt + 1;
  e.kind = EventKind::End;
  e.name = name;
  e.offset = start;
  return true;
}

bool Reader::bang(Event& e, std::size_t start) {
  const std::string_view rest = doc_.substr(start);
  e.offset = start;
  if (rest.starts_with("<!--")) {
    const std::size_t close = find_close(doc_, start + 4, "-->");
    if (close == npos) return fail(start, "comment left open at the end of input");
    pos_ = close + 3;
    e.kind = EventKind::Comment;
    e.text = doc_.substr(start + 4, close - start - 4);
    return true;
  }
  if (rest.starts_with("<![CDATA[")) {
    const std::size_t close = find_close(doc_, start + 9, "]]>");
    if (close == npos) return fail(start, "CDATA section left open at the end of input");
    pos_ = close + 3;
    e.kind = EventKind::CData;
    e.text = doc_.substr(start + 9, close - start - 9);
    return true;
  }
  if (rest.size() >= 9 && text_case::iequals_ascii(rest.substr(2, 7), "DOCTYPE")) return doctype(e, start);
  // A prefix of a known construct cut by the end of input is markup left
  // open, not an unknown construct.
  for (std::string_view known : {"<!--", "<![CDATA[", "<!DOCTYPE"}) {
    if (rest.size() < known.size() && text_case::iequals_ascii(known.substr(0, rest.size()), rest)) {
      return fail(start, "markup left open at the end of input");
    }
  }
  return fail(start, "`<!` starts no comment, CDATA section or document type declaration");
}

bool Reader::processing(Event& e, std::size_t start) {
  const std::size_t close = find_close(doc_, start + 2, "?>");
  if (close == npos) return fail(start, "processing instruction left open at the end of input");
  pos_ = close + 2;
  const std::string_view body = doc_.substr(start + 2, close - start - 2);
  const bool decl = body.starts_with("xml") && (body.size() == 3 || is_space(body[3]));
  e.kind = decl ? EventKind::Decl : EventKind::PI;
  e.text = body;
  e.offset = start;
  return true;
}

bool Reader::doctype(Event& e, std::size_t start) {
  // Skip to the `>` that closes the declaration: quoted literals may hold any
  // character, and the internal subset `[...]` holds markup declarations,
  // comments and processing instructions of its own.
  const std::size_t n = doc_.size();
  std::size_t i = start + 9;
  bool subset = false;
  while (i < n) {
    const char c = doc_[i];
    if (c == '"' || c == '\'') {
      const std::size_t close = find_char(doc_, c, i + 1, n);
      if (close == npos) break;
      i = close + 1;
    } else if (subset && doc_.substr(i).starts_with("<!--")) {
      const std::size_t close = find_close(doc_, i + 4, "-->");
      if (close == npos) break;
      i = close + 3;
    } else if (subset && doc_.substr(i).starts_with("<?")) {
      const std::size_t close = find_close(doc_, i + 2, "?>");
      if (close == npos) break;
      i = close + 2;
    } else if (c == '[' && !subset) {
      subset = true;
      ++i;
    } else if (c == ']' && subset) {
      subset = false;
      ++i;
    } else if (c == '>' && !subset) {
      pos_ = i + 1;
      e.kind = EventKind::DocType;
      e.text = doc_.substr(start + 9, i - start - 9);
      e.offset = start;
      return true;
    } else {
      ++i;
    }
  }
  return fail(start, "document type declaration left open at the end of input");
}

std::string Reader::describe(const Fault& f) const {
  const std::size_t at = f.offset < doc_.size() ? f.offset : doc_.size();
  const std::string_view before = doc_.substr(0, at);
  std::size_t line = 1;
  for (char c : before) line += c == '\n';
  const std::size_t line_start = before.rfind('\n');
  const std::string_view col_text = line_start == npos ? before : before.substr(line_start + 1);
  return fmt::format("line {}, column {}: {}", line, utf8::count_chars(col_text) + 1, f.what);
}

// ---- attributes ----------------------------------------------------------

std::optional<char32_t> char_reference(std::string_view name) {
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  const bool hex = name[1] == 'x';
  const std::string_view digits = name.substr(hex ? 2 : 1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : digits) {
    std::uint32_t d;
    if (text_case::is_ascii_digit(c)) {
      d = static_cast<std::uint32_t>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      d = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      d = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    v = v * (hex ? 16 : 10) + d;
    if (v > 0x10FFFF) return std::nullopt;
  }
  if (v == 0 || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(v);
}

std::optional<char> predefined_entity(std::string_view name) {
  if (name == "lt") return '<';
  if (name == "gt") return '>';
  if (name == "amp") return '&';
  if (name == "apos") return '\'';
  if (name == "quot") return '"';
  return std::nullopt;
}

[[gnu::always_inline]] inline bool Reader::scan_attributes(std::size_t& end, std::size_t tag_start) {
  std::size_t i = end;
  attrs_.clear();
  pending_.clear();
  if (!names_.empty()) names_.clear();
  const char* const d = doc_.data();
  const std::size_t n = doc_.size();
  const auto left_open = [&] { return fail(tag_start, "tag left open at the end of input"); };
  for (;;) {
    const std::size_t ws_start = i;
    while (i < n && has(d[i], kSpace)) ++i;
    if (i >= n) return left_open();
    if (d[i] == '>') break;
    if (d[i] == '/') {
      if (i + 1 >= n) return left_open();
      if (d[i + 1] == '>') break;
    }
    if (i == ws_start) return fail(i, "white space expected between attributes");

    const std::size_t name_start = i;
    i = name_end(d, i, n, kAttrNameStop);
    if (i >= n) return left_open();
    if (i == name_start) return fail(i, fmt::format("attribute name expected at `{}`", d[i]));
    const std::string_view name = doc_.substr(name_start, i - name_start);
    while (i < n && has(d[i], kSpace)) ++i;
    if (i >= n) return left_open();
    if (d[i] != '=') return fail(name_start, fmt::format("attribute `{}` has no value", name));
    ++i;
    while (i < n && has(d[i], kSpace)) ++i;
    if (i >= n) return left_open();
    const char quote = d[i];
    if (quote != '"' && quote != '\'') return fail(name_start, fmt::format("value of attribute `{}` is not quoted", name));

    // One scan finds the closing quote or the first reference before it.
    const std::size_t value_start = i + 1;
    const char* hit = find_either(d + value_start, d + n, quote, '&');
    std::size_t amp = npos;
    std::size_t close = static_cast<std::size_t>(hit - d);
    if (close < n && d[close] == '&') {
      amp = close - value_start;
      close = find_char(doc_, quote, close + 1, n);
    }
    if (close == npos || close >= n) return left_open();
    i = close + 1;

    if (!is_new_name(name, name_start)) return false;
    const std::string_view raw(d + value_start, close - value_start);
    attrs_.entries_.push_back({name, raw});
    if (amp != npos && !decode_value(raw, value_start, amp, name)) return false;
  }
  // The decoded values stay where they are now: point their views there.
  for (const Pending& p : pending_) {
    attrs_.entries_[p.entry].value = std::string_view(attrs_.decoded_.data() + p.off, p.len);
  }
  end = i;
  return true;
}

inline bool Reader::is_new_name(std::string_view name, std::size_t name_start) {
  const std::vector<Attributes::Attribute>& entries = attrs_.entries_;
  if (entries.size() < kLinearNames) {
    for (const auto& a : entries) {
      if (same_name(a.name, name)) return fail(name_start, fmt::format("attribute `{}` is repeated", name));
    }
    return true;
  }
  if (names_.empty()) {
    for (const auto& a : entries) names_.insert(a.name);
  }
  if (!names_.insert(name).second) return fail(name_start, fmt::format("attribute `{}` is repeated", name));
  return true;
}

bool Reader::decode_value(std::string_view raw, std::size_t value_start, std::size_t amp, std::string_view name) {
  std::vector<char>& buf = attrs_.decoded_;
  if (buf.size() + raw.size() > std::numeric_limits<std::uint32_t>::max()) {
    return fail(value_start, "attribute value too long");
  }
  const std::size_t off = buf.size();
  const auto put = [&](std::string_view piece) { buf.insert(buf.end(), piece.begin(), piece.end()); };
  std::size_t done = 0;
  while (amp != npos) {
    put(raw.substr(done, amp - done));
    const std::size_t semi = raw.find(';', amp + 1);
    if (semi == npos) {
      return fail(value_start + amp, fmt::format("`&` without a closing `;` in attribute `{}`", name));
    }
    const std::string_view ref = raw.substr(amp + 1, semi - amp - 1);
    if (auto c = predefined_entity(ref)) {
      buf.push_back(*c);
    } else if (auto cp = char_reference(ref)) {
      char bytes[4];
      put(std::string_view(bytes, utf8::encode(*cp, bytes)));
    } else {
      return fail(value_start + amp,
                  fmt::format("{} `&{};` in attribute `{}`",
                              ref.starts_with('#') ? "invalid character reference" : "unknown entity", ref, name));
    }
    done = semi + 1;
    amp = find_char(raw, '&', done, raw.size());
  }
  put(raw.substr(done));
  pending_.push_back({attrs_.entries_.size() - 1, off, buf.size() - off});
  return true;
}

}  // namespace lvkw_core::util::xml
