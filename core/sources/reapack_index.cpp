// Reading an index document in one pass over the XML events.
//
// Records are appended in place into flat lists and addressed by their
// positions (category, package, version); their texts are views into the
// document, so nothing is copied that the document already holds. Text is collected
// only while a capture (changelog, source or link) runs; outside captures the
// reader still checks every event for faults of XML form.
#include "core/sources/reapack_index.hpp"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "core/util/utf8.hpp"

namespace lvkw_core::sources::reapack_index {
namespace {

namespace xml = util::xml;
using xml::EventKind;

Error fault_error(const xml::Reader& reader, const xml::Fault& f) {
  return Error::parse(kParseWhat, reader.describe(f));
}

using xml::name_is;

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// utf8::trim, without decoding a long text from the start to find its end:
// an ASCII byte is always a character of its own, so the common ASCII tail
// is stripped from the back and only a non-ASCII tail takes the slow path.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) < 0x80 && is_ascii_space(s.back())) s.remove_suffix(1);
  if (s.empty()) return s;
  const bool ascii_ends = static_cast<unsigned char>(s.front()) < 0x80 && static_cast<unsigned char>(s.back()) < 0x80;
  if (ascii_ends) return s;  // neither end can be white space any more
  if (static_cast<unsigned char>(s.back()) < 0x80) return util::utf8::trim_start(s);
  return util::utf8::trim(s);
}

bool is_white_space_at(std::string_view s, std::size_t i, std::size_t& len) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    len = 1;
    return is_ascii_space(static_cast<char>(b));
  }
  const auto d = util::utf8::decode_at(s, i);
  len = d.len;
  return d.valid && util::utf8::is_white_space(d.cp);
}

// A reference inside captured text: characters and the five entities are
// expanded; anything else stays as written.
void append_reference(std::string& out, std::string_view name) {
  if (auto c = xml::predefined_entity(name)) {
    out.push_back(*c);
  } else if (auto cp = xml::char_reference(name)) {
    util::utf8::append(out, *cp);
  } else {
    out.push_back('&');
    out.append(name);
    out.push_back(';');
  }
}

// Initial sizes of the flat lists, from the document size: a little above
// what real indexes hold per byte, so that a list rarely grows.
constexpr std::size_t kBytesPerSource = 192;
constexpr std::size_t kBytesPerVersion = 768;
constexpr std::size_t kBytesPerPackage = 2048;

}  // namespace

Index::Index() = default;
Index::Index(Index&&) noexcept = default;
Index& Index::operator=(Index&&) noexcept = default;
Index::~Index() = default;

// Builds the records of one read in place. Only the current category,
// package and version receive records, and each stops being current for good
// once another one is, so the records a parent receives are contiguous in
// their flat list and the parent holds them as a range.
class IndexBuilder {
  enum class Capture { None, Changelog, Source, Link };

 public:
  explicit IndexBuilder(Index& index) : ix_(index), doc_(*index.document_) {
    const std::size_t n = doc_.size();
    ix_.sources_.reserve(n / kBytesPerSource + 4);
    ix_.versions_.reserve(n / kBytesPerVersion + 4);
    ix_.packages_.reserve(n / kBytesPerPackage + 4);
    ix_.links_.reserve(n / kBytesPerPackage + 4);
  }

  void start(const xml::Event& e, const xml::Attributes& at) {
    const std::string_view name = e.name;
    const std::string_view parent = e.parent;
    switch (name.size()) {
      case 4:
        if (name_is(name, "link") && name_is(parent, "metadata") && pkg_) start_link(at);
        return;
      case 5:
        if (name_is(name, "index")) {
          for (const auto& a : at) {
            if (name_is(a.name, "name")) ix_.name_ = keep(a.value);
          }
        }
        return;
      case 6:
        if (name_is(name, "source") && name_is(parent, "version")) {
          static const IdxSource blank{};
          pending_source_.emplace(blank);  // a copy: cheaper here than value-initialising in place
          read_source(at, *pending_source_);
          begin_capture(Capture::Source);
        }
        return;
      case 7:
        if (name_is(name, "reapack")) {
          if (name_is(parent, "category") && cat_) start_package(at);
        } else if (name_is(name, "version")) {
          if (name_is(parent, "reapack") && pkg_) start_version(at);
        }
        return;
      case 8:
        if (name_is(name, "category") && name_is(parent, "index")) start_category(at);
        return;
      case 9:
        if (name_is(name, "changelog") && name_is(parent, "version")) begin_capture(Capture::Changelog);
        return;
      default: return;
    }
  }

  void empty(const xml::Event& e, const xml::Attributes& at) {
    if (name_is(e.name, "source")) {
      if (!name_is(e.parent, "version") || !ver_) return;
      read_source(at, append(ix_.versions_[*ver_].sources, ix_.sources_));
    } else if (name_is(e.name, "link")) {
      if (!name_is(e.parent, "metadata") || !pkg_) return;
      std::string_view rel, href;
      read_link(at, rel, href);
      if (!href.empty()) append(ix_.packages_[*pkg_].links, ix_.links_) = Link{rel, href};
    }
  }

  void end(std::string_view name) {
    switch (name.size()) {
      case 4:
        if (name_is(name, "link")) {
          if (pending_link_ && pkg_) append(ix_.packages_[*pkg_].links, ix_.links_) = Link{*pending_link_, captured()};
          pending_link_.reset();
          end_capture(Capture::Link);
        }
        return;
      case 6:
        if (name_is(name, "source")) {
          if (pending_source_ && ver_) {
            append(ix_.versions_[*ver_].sources, ix_.sources_, *pending_source_).url = captured();
          }
          pending_source_.reset();
          end_capture(Capture::Source);
        }
        return;
      case 7:
        if (name_is(name, "version")) {
          ver_.reset();
        } else if (name_is(name, "reapack")) {
          pkg_.reset();
        }
        return;
      case 8:
        if (name_is(name, "category")) cat_.reset();
        return;
      case 9:
        if (name_is(name, "changelog")) {
          // Only a captured changelog sets the text: a `changelog` element
          // that started no capture (nested elsewhere) would otherwise take
          // whatever an earlier capture left in the buffer.
          if (capture_ == Capture::Changelog && ver_) ix_.versions_[*ver_].changelog = captured();
          end_capture(Capture::Changelog);
        }
        return;
      default: return;
    }
  }

  bool capturing() const { return capture_ != Capture::None; }

  // Captured text is mostly one piece (an address, a CDATA changelog): it
  // stays a view into the document until a second piece arrives.
  void append_text(std::string_view text) {
    if (pieces_ == 0) {
      first_ = text;
      pieces_ = 1;
      return;
    }
    materialise();
    buffer_.append(text);
  }
  void append_reference(std::string_view name) {
    materialise();
    reapack_index::append_reference(buffer_, name);
  }

 private:
  // A text the records keep: an attribute value that had references lives
  // in the reader only until its next tag, so it is copied into the index.
  std::string_view keep(std::string_view v) {
    const auto at = reinterpret_cast<std::uintptr_t>(v.data());
    const auto lo = reinterpret_cast<std::uintptr_t>(doc_.data());
    if (v.empty() || (at >= lo && at - lo <= doc_.size())) return v;
    return store(v);
  }

  // Copies a text into the index's own blocks, which never move.
  std::string_view store(std::string_view v) {
    constexpr std::size_t kBlock = 4096;
    if (v.size() > block_left_) {
      const std::size_t size = std::max(kBlock, v.size());
      ix_.texts_.push_back(std::make_unique<char[]>(size));
      block_ = ix_.texts_.back().get();
      block_left_ = size;
    }
    char* out = block_;
    std::memcpy(out, v.data(), v.size());
    block_ += v.size();
    block_left_ -= v.size();
    return std::string_view(out, v.size());
  }

  // A new record at the end of `list`, one of `range`; filled in place by
  // the caller (building it elsewhere and copying it in costs more).
  template <class T>
  static T& append(Range& range, std::vector<T>& list, const T& item) {
    if (range.count == 0) range.first = static_cast<std::uint32_t>(list.size());
    assert(range.first + range.count == list.size());
    ++range.count;
    return list.emplace_back(item);
  }
  template <class T>
  static T& append(Range& range, std::vector<T>& list) {
    static const T blank{};
    return append(range, list, blank);  // a copy: cheaper here than value-initialising in place
  }

  void start_category(const xml::Attributes& at) {
    Category& c = ix_.categories_.emplace_back();
    for (const auto& a : at) {
      if (name_is(a.name, "name")) c.name = keep(a.value);
    }
    cat_ = ix_.categories_.size() - 1;
  }

  void start_package(const xml::Attributes& at) {
    Package& p = append(ix_.categories_[*cat_].packages, ix_.packages_);
    for (const auto& a : at) {
      if (name_is(a.name, "name")) {
        p.name = keep(a.value);
      } else if (name_is(a.name, "type")) {
        p.type = keep(a.value);
      } else if (name_is(a.name, "desc")) {
        p.desc = keep(a.value);
      }
    }
    pkg_ = ix_.packages_.size() - 1;
  }

  void start_version(const xml::Attributes& at) {
    PkgVersion& v = append(ix_.packages_[*pkg_].versions, ix_.versions_);
    for (const auto& a : at) {
      if (name_is(a.name, "name")) {
        v.name = keep(a.value);
      } else if (name_is(a.name, "author")) {
        v.author = keep(a.value);
      } else if (name_is(a.name, "time")) {
        v.time = keep(a.value);
      }
    }
    ver_ = ix_.versions_.size() - 1;
  }

  void read_link(const xml::Attributes& at, std::string_view& rel, std::string_view& href) {
    for (const auto& a : at) {
      if (name_is(a.name, "rel")) {
        rel = keep(a.value);
      } else if (name_is(a.name, "href")) {
        href = keep(a.value);
      }
    }
  }

  void start_link(const xml::Attributes& at) {
    std::string_view rel, href;
    read_link(at, rel, href);
    if (!href.empty()) {
      append(ix_.packages_[*pkg_].links, ix_.links_) = Link{rel, href};
    } else {
      pending_link_ = rel;
      begin_capture(Capture::Link);
    }
  }

  // One walk over the attributes instead of a lookup per field: sources are
  // the most frequent element of an index.
  void read_source(const xml::Attributes& at, IdxSource& s) {
    for (const auto& a : at) {
      const std::string_view n = a.name;
      if (name_is(n, "main")) {
        s.main = keep(a.value);
      } else if (name_is(n, "platform")) {
        s.platform = keep(a.value);
      } else if (name_is(n, "type")) {
        s.type = keep(a.value);
      } else if (name_is(n, "file")) {
        s.file = keep(a.value);
      } else if (name_is(n, "hash")) {
        s.hash = keep(a.value);
      }
    }
  }

  void begin_capture(Capture c) {
    pieces_ = 0;
    first_ = {};
    buffer_.clear();
    capture_ = c;
  }
  void materialise() {
    if (pieces_ == 1) buffer_.assign(first_);
    pieces_ = 2;
  }
  // The captured text trimmed, as the records keep it.
  std::string_view captured() {
    if (pieces_ != 2) return trimmed(first_);
    return store(trimmed(buffer_));
  }
  void end_capture(Capture c) {
    if (capture_ == c) capture_ = Capture::None;
  }

  Index& ix_;
  std::string_view doc_;
  std::optional<std::size_t> cat_, pkg_, ver_;  // positions in the flat lists
  std::optional<IdxSource> pending_source_;
  std::optional<std::string_view> pending_link_;
  Capture capture_ = Capture::None;
  int pieces_ = 0;          // 0: nothing captured, 1: first_ holds it, 2: buffer_ holds it
  std::string_view first_;  // a view into the document
  std::string buffer_;
  char* block_ = nullptr;  // free room in the index's last text block
  std::size_t block_left_ = 0;
};

Result<Index> parse(std::string text) {
  Index index;
  index.document_ = std::make_unique<const std::string>(std::move(text));
  xml::Reader reader(*index.document_);
  IndexBuilder b(index);
  for (;;) {
    reader.skip_text(!b.capturing());
    auto ev = reader.next();
    if (!ev) return std::unexpected(fault_error(reader, ev.error()));
    const xml::Event& e = *ev;
    switch (e.kind) {
      case EventKind::Start: b.start(e, reader.attributes()); break;
      case EventKind::Empty: b.empty(e, reader.attributes()); break;
      case EventKind::End: b.end(e.name); break;
      case EventKind::Text:
      case EventKind::CData:
        if (b.capturing()) b.append_text(e.text);
        break;
      case EventKind::Reference:
        if (b.capturing()) b.append_reference(e.name);
        break;
      case EventKind::Eof: return index;
      case EventKind::Comment:
      case EventKind::Decl:
      case EventKind::PI:
      case EventKind::DocType: break;
    }
  }
}

void main_entries(const IdxSource& source, std::vector<std::string_view>& out) {
  out.clear();
  if (!source.main) return;
  const std::string_view s = *source.main;
  std::size_t i = 0, len = 0;
  while (i < s.size()) {
    while (i < s.size() && is_white_space_at(s, i, len)) i += len;
    const std::size_t start = i;
    while (i < s.size() && !is_white_space_at(s, i, len)) i += len;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  if (out.empty()) out.push_back("main");
}

std::vector<std::string_view> main_entries(const IdxSource& source) {
  std::vector<std::string_view> out;
  main_entries(source, out);
  return out;
}

Result<util::xml::Attributes> attrs(std::string_view tag) {
  // The tag is read as a document of its own: the same rules as in parse().
  xml::Reader reader(tag);
  auto e = reader.next();
  if (!e) return std::unexpected(fault_error(reader, e.error()));
  if ((e->kind != EventKind::Start && e->kind != EventKind::Empty) || e->offset != 0) {
    return std::unexpected(fault_error(reader, {"not a start or empty-element tag", 0}));
  }
  xml::Attributes out = reader.attributes();
  reader.skip_text(false);
  auto rest = reader.next();
  if (!rest) return std::unexpected(fault_error(reader, rest.error()));
  if (rest->kind != EventKind::Eof) return std::unexpected(fault_error(reader, {"text after the tag", rest->offset}));
  return out;
}

}  // namespace lvkw_core::sources::reapack_index
