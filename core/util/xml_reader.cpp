#include "core/util/xml_reader.hpp"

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

// memchr over [from, to) of s; npos when absent.
std::size_t find_char(std::string_view s, char c, std::size_t from, std::size_t to) {
  if (from >= to) return npos;
  const void* hit = std::memchr(s.data() + from, c, to - from);
  return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - s.data()) : npos;
}

// The first `a` or `b` in [p, end), or end. Text runs between tags are
// scanned sixteen bytes at a time where the processor allows.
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

std::unexpected<Fault> fault(std::size_t offset, std::string what) {
  return std::unexpected(Fault{std::move(what), offset});
}

Event text_event(EventKind kind, std::string_view text, std::size_t offset) {
  Event e;
  e.kind = kind;
  e.text = text;
  e.offset = offset;
  return e;
}

Event name_event(EventKind kind, std::string_view name, std::size_t offset) {
  Event e;
  e.kind = kind;
  e.name = name;
  e.offset = offset;
  return e;
}

}  // namespace

Reader::Reader(std::string_view document) : doc_(document) {
  if (doc_.starts_with(kBom)) pos_ = kBom.size();
  open_.reserve(16);
}

std::expected<Event, Fault> Reader::next() {
  const char* const begin = doc_.data();
  const char* const end = begin + doc_.size();
  for (;;) {
    if (pos_ >= doc_.size()) return name_event(EventKind::Eof, {}, doc_.size());
    const std::size_t start = pos_;
    if (doc_[start] == '<') return markup();
    if (doc_[start] == '&') {
      // A reference ends at its `;`, which must come before the next markup.
      const char* semi = find_either(begin + start + 1, end, ';', '<');
      if (semi == end || *semi != ';') return fault(start, "`&` without a closing `;`");
      pos_ = static_cast<std::size_t>(semi - begin) + 1;
      if (skip_text_) continue;
      return name_event(EventKind::Reference, doc_.substr(start + 1, pos_ - start - 2), start);
    }
    pos_ = static_cast<std::size_t>(find_either(begin + start, end, '<', '&') - begin);
    if (skip_text_) continue;
    return text_event(EventKind::Text, doc_.substr(start, pos_ - start), start);
  }
}

std::expected<Event, Fault> Reader::markup() {
  const std::size_t start = pos_;
  if (start + 1 >= doc_.size()) return fault(start, "markup left open at the end of input");
  switch (doc_[start + 1]) {
    case '/': return end_tag(start);
    case '!': return bang(start);
    case '?': return processing(start);
    default: return tag(start);
  }
}

std::expected<Event, Fault> Reader::tag(std::size_t start) {
  // One pass: the name, then the attributes up to the closing `>` or `/>`.
  // Reading the attributes is what finds the end of the tag, since a quoted
  // value may hold `>` itself.
  const std::size_t n = doc_.size();
  std::size_t i = start + 1;
  while (i < n && !is_space(doc_[i]) && doc_[i] != '>' && !(doc_[i] == '/' && i + 1 < n && doc_[i + 1] == '>')) ++i;
  if (i >= n) return fault(start, "tag left open at the end of input");
  if (i == start + 1) return fault(start, "element name expected after `<`");
  const std::size_t attrs_start = i;
  auto end = scan_attributes(i, start);
  if (!end) return std::unexpected(std::move(end.error()));
  const bool empty = doc_[*end] == '/';
  pos_ = *end + (empty ? 2 : 1);
  Event e = name_event(empty ? EventKind::Empty : EventKind::Start, doc_.substr(start + 1, attrs_start - start - 1), start);
  e.attrs = doc_.substr(attrs_start, *end - attrs_start);
  if (!open_.empty()) e.parent = open_.back();
  if (!empty) open_.push_back(e.name);
  return e;
}

std::expected<Event, Fault> Reader::end_tag(std::size_t start) {
  const std::size_t gt = find_char(doc_, '>', start + 2, doc_.size());
  if (gt == npos) return fault(start, "end tag left open at the end of input");
  std::string_view name = doc_.substr(start + 2, gt - start - 2);
  while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
  if (open_.empty()) return fault(start, fmt::format("end tag `{}` has no open element", name));
  if (open_.back() != name) {
    return fault(start, fmt::format("end tag `{}` does not match the open element `{}`", name, open_.back()));
  }
  open_.pop_back();
  pos_ = gt + 1;
  return name_event(EventKind::End, name, start);
}

std::expected<Event, Fault> Reader::bang(std::size_t start) {
  const std::string_view rest = doc_.substr(start);
  if (rest.starts_with("<!--")) {
    const std::size_t close = doc_.find("-->", start + 4);
    if (close == npos) return fault(start, "comment left open at the end of input");
    pos_ = close + 3;
    return text_event(EventKind::Comment, doc_.substr(start + 4, close - start - 4), start);
  }
  if (rest.starts_with("<![CDATA[")) {
    const std::size_t close = doc_.find("]]>", start + 9);
    if (close == npos) return fault(start, "CDATA section left open at the end of input");
    pos_ = close + 3;
    return text_event(EventKind::CData, doc_.substr(start + 9, close - start - 9), start);
  }
  if (rest.size() >= 9 && text_case::iequals_ascii(rest.substr(2, 7), "DOCTYPE")) return doctype(start);
  // A prefix of a known construct cut by the end of input is markup left
  // open, not an unknown construct.
  for (std::string_view known : {"<!--", "<![CDATA[", "<!DOCTYPE"}) {
    if (rest.size() < known.size() && text_case::iequals_ascii(known.substr(0, rest.size()), rest)) {
      return fault(start, "markup left open at the end of input");
    }
  }
  return fault(start, "`<!` starts no comment, CDATA section or document type declaration");
}

std::expected<Event, Fault> Reader::processing(std::size_t start) {
  const std::size_t close = doc_.find("?>", start + 2);
  if (close == npos) return fault(start, "processing instruction left open at the end of input");
  pos_ = close + 2;
  const std::string_view body = doc_.substr(start + 2, close - start - 2);
  const bool decl = body.starts_with("xml") && (body.size() == 3 || is_space(body[3]));
  return text_event(decl ? EventKind::Decl : EventKind::PI, body, start);
}

std::expected<Event, Fault> Reader::doctype(std::size_t start) {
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
      const std::size_t close = doc_.find("-->", i + 4);
      if (close == npos) break;
      i = close + 3;
    } else if (subset && doc_.substr(i).starts_with("<?")) {
      const std::size_t close = doc_.find("?>", i + 2);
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
      return text_event(EventKind::DocType, doc_.substr(start + 9, i - start - 9), start);
    } else {
      ++i;
    }
  }
  return fault(start, "document type declaration left open at the end of input");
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

std::expected<std::size_t, Fault> Reader::scan_attributes(std::size_t i, std::size_t tag_start) {
  Attributes& out = attrs_;
  out.entries_.clear();
  out.decoded_.clear();
  const std::string_view text = doc_;
  const std::size_t n = text.size();
  const auto left_open = [&] { return fault(tag_start, "tag left open at the end of input"); };
  for (;;) {
    const std::size_t ws_start = i;
    while (i < n && is_space(text[i])) ++i;
    if (i >= n) return left_open();
    if (text[i] == '>') return i;
    if (text[i] == '/' && i + 1 >= n) return left_open();
    if (text[i] == '/' && text[i + 1] == '>') return i;
    if (i == ws_start) return fault(i, "white space expected between attributes");

    const std::size_t name_start = i;
    while (i < n && !is_space(text[i]) && text[i] != '=' && text[i] != '"' && text[i] != '\'' &&
           text[i] != '<' && text[i] != '>' && text[i] != '/') {
      ++i;
    }
    if (i >= n) return left_open();
    if (i == name_start) return fault(i, fmt::format("attribute name expected at `{}`", text[i]));
    const std::string_view name = text.substr(name_start, i - name_start);
    while (i < n && is_space(text[i])) ++i;
    if (i >= n) return left_open();
    if (text[i] != '=') return fault(name_start, fmt::format("attribute `{}` has no value", name));
    ++i;
    while (i < n && is_space(text[i])) ++i;
    if (i >= n) return left_open();
    if (text[i] != '"' && text[i] != '\'') {
      return fault(name_start, fmt::format("value of attribute `{}` is not quoted", name));
    }
    const std::size_t value_start = i + 1;
    const std::size_t close = find_char(text, text[i], value_start, n);
    if (close == npos) return left_open();
    i = close + 1;

    for (const auto& e : out.entries_) {
      if (e.name == name) return fault(name_start, fmt::format("attribute `{}` is repeated", name));
    }
    const std::string_view raw = text.substr(value_start, close - value_start);
    Attributes::Entry entry;
    entry.name = name;
    entry.raw = raw;
    std::size_t amp = find_char(raw, '&', 0, raw.size());
    if (amp != npos) {
      if (out.decoded_.size() + raw.size() > std::numeric_limits<std::uint32_t>::max()) {
        return fault(value_start, "attribute value too long");
      }
      std::string& buf = out.decoded_;
      entry.decoded = true;
      entry.off = static_cast<std::uint32_t>(buf.size());
      std::size_t done = 0;
      while (amp != npos) {
        buf.append(raw.substr(done, amp - done));
        const std::size_t semi = raw.find(';', amp + 1);
        if (semi == npos) {
          return fault(value_start + amp, fmt::format("`&` without a closing `;` in attribute `{}`", name));
        }
        const std::string_view ref = raw.substr(amp + 1, semi - amp - 1);
        if (auto c = predefined_entity(ref)) {
          buf.push_back(*c);
        } else if (auto cp = char_reference(ref)) {
          utf8::append(buf, *cp);
        } else {
          return fault(value_start + amp,
                       fmt::format("{} `&{};` in attribute `{}`",
                                   ref.starts_with('#') ? "invalid character reference" : "unknown entity", ref, name));
        }
        done = semi + 1;
        amp = find_char(raw, '&', done, raw.size());
      }
      buf.append(raw.substr(done));
      entry.len = static_cast<std::uint32_t>(buf.size() - entry.off);
    }
    out.entries_.push_back(entry);
  }
}

}  // namespace lvkw_core::util::xml
