// A small, strict XML event reader: one pass over a text held by the caller,
// no tree, no allocation per event. Every event is a view into the text.
//
// What it promises:
// - Events come in document order: start tag, end tag, empty-element tag
//   (`<x/>` is one event, never a start and an end), text (untrimmed, split
//   around references), CDATA section, reference (an entity or character
//   reference in text, handed over unexpanded), comment, XML declaration,
//   processing instruction, document type declaration, end of input.
// - A byte-order mark at the very start is skipped. A document type
//   declaration is skipped whole, its internal subset included; entities it
//   declares are never expanded.
// - The attributes of every start and empty-element tag are read with the
//   tag (that is how its end is found): name = "value" or 'value', separated
//   by white space, references in values resolved (the five predefined
//   entities and character references).
// - Faults stop the reading: an end tag that does not name the innermost open
//   element (white space before its `>` is allowed) or has no open element,
//   an `&` in text without its `;` before the next markup, a `<!` that starts
//   no comment, CDATA section or document type declaration, an empty element
//   name, malformed attribute syntax, a repeated attribute name, an unknown
//   entity or an invalid character reference in an attribute value, and
//   markup left open at the end of input.
// - Not checked: elements still open at the end, several top-level elements,
//   text at the top level, character ranges and name syntax.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lvkw_core::util::xml {

enum class EventKind : std::uint8_t {
  Start,      // name, attrs, parent; attributes() holds the attributes
  End,        // name
  Empty,      // name, attrs, parent; attributes() holds the attributes
  Text,       // text
  CData,      // text: the content between `<![CDATA[` and `]]>`
  Reference,  // name: what stands between `&` and `;`, e.g. "amp", "#x41"
  Comment,    // text: the content between `<!--` and `-->`
  Decl,       // text: the content between `<?` and `?>` of `<?xml ...?>`
  PI,         // text: the content between `<?` and `?>`
  DocType,    // text: the content between `<!DOCTYPE` and the closing `>`
  Eof,
};

struct Event {
  EventKind kind = EventKind::Eof;
  std::string_view name;
  std::string_view text;
  std::string_view attrs;   // the raw attribute text after the name (Start, Empty)
  std::string_view parent;  // the innermost open element around the tag; empty at the top level
  std::size_t offset = 0;   // where the event starts in the document
};

// Why the reading stopped and where (a byte offset into the text read).
struct Fault {
  std::string what;
  std::size_t offset = 0;
  friend bool operator==(const Fault&, const Fault&) = default;
};

// The attributes of one tag, in document order. Names are compared byte for
// byte. Values without references are views into the document; the others
// are kept here, so the document must outlive this object (copies and moves
// keep their values valid).
class Attributes {
 public:
  struct Attribute {
    std::string_view name;
    std::string_view value;
  };

  Attributes() = default;
  Attributes(const Attributes& other) { *this = other; }
  Attributes(Attributes&& other) noexcept { *this = std::move(other); }
  Attributes& operator=(const Attributes& other);
  Attributes& operator=(Attributes&& other) noexcept;
  ~Attributes() = default;

  std::optional<std::string_view> get(std::string_view name) const {
    for (const Attribute& a : entries_) {
      if (a.name == name) return a.value;
    }
    return std::nullopt;
  }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const Attribute& operator[](std::size_t i) const { return entries_[i]; }
  const Attribute* begin() const { return entries_.data(); }
  const Attribute* end() const { return entries_.data() + entries_.size(); }

 private:
  friend class Reader;
  void clear() {
    entries_.clear();
    decoded_.clear();
  }
  // Points the values held in decoded_ of `from` at the same bytes in ours.
  void rebase(const char* from_data, std::size_t from_size);

  std::vector<Attribute> entries_;
  std::vector<char> decoded_;  // the values that had references, resolved
};

class Reader {
 public:
  // The text must outlive the reader and every event it hands out.
  explicit Reader(std::string_view document);

  // The next event. After Eof, Eof again. After a fault the reader must not
  // be used further.
  std::expected<Event, Fault> next();

  // The attributes of the last Start or Empty event, until the next call.
  const Attributes& attributes() const { return attrs_; }

  // While on, text and references are still checked for faults but passed
  // over without events: for callers that read text only here and there.
  void skip_text(bool on) { skip_text_ = on; }

  // "line L, column C: what" for a fault of this document (columns count
  // characters, both start at 1).
  std::string describe(const Fault& fault) const;

 private:
  // Each fills `e` and returns true, or leaves the fault in fault_ and
  // returns false.
  bool markup(Event& e);
  bool tag(Event& e, std::size_t start);
  bool scan_attributes(std::size_t& i, std::size_t tag_start);
  bool is_new_name(std::string_view name, std::size_t name_start);
  bool decode_value(std::string_view raw, std::size_t value_start, std::size_t first_amp, std::string_view name);
  bool end_tag(Event& e, std::size_t start);
  bool bang(Event& e, std::size_t start);
  bool processing(Event& e, std::size_t start);
  bool doctype(Event& e, std::size_t start);
  [[gnu::cold]] bool fail(std::size_t offset, std::string what);

  std::string_view doc_;
  std::size_t pos_ = 0;
  // The open elements' names, as offsets and sizes in the document (plain
  // numbers, cheaper to push and read back than views).
  struct OpenName {
    std::size_t at, size;
  };
  std::vector<OpenName> open_;
  std::size_t depth_ = 0;  // open_[0, depth_) are open; the list only grows
  void open(std::size_t at, std::size_t size) {
    if (depth_ == open_.size()) open_.resize(open_.size() * 2 + 16);
    open_[depth_].at = at;
    open_[depth_].size = size;
    ++depth_;
  }
  std::string_view innermost() const { return doc_.substr(open_[depth_ - 1].at, open_[depth_ - 1].size); }
  void close_innermost() { --depth_; }
  Attributes attrs_;
  // Decoded values waiting for their place in attrs_.decoded_ to settle:
  // (entry, offset, length).
  struct Pending {
    std::size_t entry;
    std::size_t off, len;
  };
  std::vector<Pending> pending_;
  // The names of a tag with many attributes, for the repeat check.
  std::set<std::string_view> names_;
  Fault fault_;
  bool skip_text_ = false;
};

// The character a character reference names ("#65", "#x41"); none for a
// malformed one, for U+0000, surrogates and values above U+10FFFF.
std::optional<char32_t> char_reference(std::string_view name);

// The character of one of the five predefined entities (lt gt amp apos quot).
std::optional<char> predefined_entity(std::string_view name);

constexpr bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

namespace detail {
template <class Word>
Word load(const char* p) {
  Word w;
  std::memcpy(&w, p, sizeof w);
  return w;
}
// The first and the last sizeof(Word) bytes of a and b (which overlap when
// len is less than twice that) are equal.
template <class Word>
bool ends_equal(const char* a, const char* b, std::size_t len) {
  return ((load<Word>(a) ^ load<Word>(b)) | (load<Word>(a + len - sizeof(Word)) ^ load<Word>(b + len - sizeof(Word)))) == 0;
}
}  // namespace detail

// Whether `name` is exactly `literal`: one or two register-sized loads from
// each side, with no library call (element and attribute names are short).
template <std::size_t N>
bool name_is(std::string_view name, const char (&literal)[N]) {
  constexpr std::size_t len = N - 1;
  if (name.size() != len) return false;
  if constexpr (len == 0) {
    return true;
  } else if constexpr (len == 1) {
    return name[0] == literal[0];
  } else if constexpr (len <= 3) {
    return detail::ends_equal<std::uint16_t>(name.data(), literal, len);
  } else if constexpr (len <= 7) {
    return detail::ends_equal<std::uint32_t>(name.data(), literal, len);
  } else if constexpr (len <= 16) {
    return detail::ends_equal<std::uint64_t>(name.data(), literal, len);
  } else {
    return std::memcmp(name.data(), literal, len) == 0;
  }
}

}  // namespace lvkw_core::util::xml
