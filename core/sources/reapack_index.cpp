// Reading an index document in one pass over the XML events.
//
// Records are appended in place and addressed by their positions (category,
// package, version), so nothing is built that is not kept. Text is collected
// only while a capture (changelog, source or link) runs; outside captures the
// reader still checks every event for faults of XML form.
#include "core/sources/reapack_index.hpp"

#include <iterator>

#include "core/util/utf8.hpp"

namespace lvkw_core::sources::reapack_index {
namespace {

namespace xml = util::xml;
using xml::EventKind;

Error fault_error(const xml::Reader& reader, const xml::Fault& f) {
  return Error::parse(kParseWhat, reader.describe(f));
}

// none when absent or empty.
std::optional<std::string> opt_attr(const xml::Attributes& at, std::string_view name) {
  const auto v = at.get(name);
  if (!v || v->empty()) return std::nullopt;
  return std::string(*v);
}

std::string attr_or_empty(const xml::Attributes& at, std::string_view name) {
  const auto v = at.get(name);
  return v ? std::string(*v) : std::string();
}

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// utf8::trim, without decoding a long text from the start to find its end:
// an ASCII byte is always a character of its own, so the common ASCII tail
// is stripped from the back and only a non-ASCII tail takes the slow path.
std::string trimmed(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) < 0x80 && is_ascii_space(s.back())) s.remove_suffix(1);
  if (!s.empty() && static_cast<unsigned char>(s.back()) < 0x80) return std::string(util::utf8::trim_start(s));
  return std::string(util::utf8::trim(s));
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

// Calls f with every piece of s between runs of white space.
template <class F>
void for_each_piece(std::string_view s, F f) {
  std::size_t i = 0, len = 0;
  while (i < s.size()) {
    while (i < s.size() && is_white_space_at(s, i, len)) i += len;
    const std::size_t start = i;
    while (i < s.size() && !is_white_space_at(s, i, len)) i += len;
    if (i > start) f(s.substr(start, i - start));
  }
}

// Absent: no entries; empty or white space only: ["main"]; else the pieces
// between runs of white space, as written. The pieces are counted first so
// that the list is allocated once.
std::vector<std::string> main_list(std::optional<std::string_view> value) {
  std::vector<std::string> out;
  if (!value) return out;
  std::size_t count = 0;
  for_each_piece(*value, [&](std::string_view) { ++count; });
  if (count == 0) {
    out.emplace_back("main");
    return out;
  }
  out.reserve(count);
  for_each_piece(*value, [&](std::string_view piece) { out.emplace_back(piece); });
  return out;
}

std::optional<std::string> non_empty(std::string_view v) {
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

// One walk over the attributes instead of a lookup per field: sources are
// the most frequent element of an index.
IdxSource make_source(const xml::Attributes& at) {
  IdxSource s;
  std::optional<std::string_view> main;
  for (std::size_t i = 0; i < at.size(); ++i) {
    const auto [name, value] = at[i];
    if (name == "main") {
      main = value;
    } else if (name == "platform") {
      s.platform = non_empty(value);
    } else if (name == "type") {
      s.type = non_empty(value);
    } else if (name == "file") {
      s.file = non_empty(value);
    } else if (name == "hash") {
      s.hash = non_empty(value);
    }
  }
  s.main = main_list(main);
  return s;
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

enum class Capture { None, Changelog, Source, Link };

class IndexBuilder {
 public:
  void start(const xml::Event& e, const xml::Attributes& at) {
    const std::string_view name = e.name;
    const std::string_view parent = e.parent;
    if (name == "index") {
      if (auto v = at.get("name")) index_.name = std::string(*v);
    } else if (name == "category") {
      if (parent != "index") return;
      index_.categories.push_back(Category{.name = attr_or_empty(at, "name"), .packages = {}});
      cat_ = index_.categories.size() - 1;
    } else if (name == "reapack") {
      if (parent != "category" || !cat_) return;
      auto& packages = index_.categories[*cat_].packages;
      packages.push_back(Package{.name = attr_or_empty(at, "name"),
                                 .type = attr_or_empty(at, "type"),
                                 .versions = {},
                                 .links = {},
                                 .desc = opt_attr(at, "desc")});
      pkg_ = Pos{*cat_, packages.size() - 1, 0};
    } else if (name == "version") {
      if (parent != "reapack" || !pkg_) return;
      auto& versions = package(*pkg_).versions;
      versions.push_back(PkgVersion{.name = attr_or_empty(at, "name"),
                                    .sources = {},
                                    .author = opt_attr(at, "author"),
                                    .time = opt_attr(at, "time"),
                                    .changelog = std::nullopt});
      set_version(Pos{pkg_->cat, pkg_->pkg, versions.size() - 1});
    } else if (name == "source") {
      if (parent != "version") return;
      pending_source_ = make_source(at);
      begin_capture(Capture::Source);
    } else if (name == "changelog") {
      if (parent != "version") return;
      begin_capture(Capture::Changelog);
    } else if (name == "link") {
      if (parent != "metadata" || !pkg_) return;
      std::string rel = attr_or_empty(at, "rel");
      const auto href = at.get("href");
      if (href && !href->empty()) {
        package(*pkg_).links.emplace_back(std::move(rel), std::string(*href));
      } else {
        pending_link_ = std::move(rel);
        begin_capture(Capture::Link);
      }
    }
  }

  void empty(const xml::Event& e, const xml::Attributes& at) {
    if (e.name == "source") {
      if (e.parent != "version" || !ver_) return;
      sources_.push_back(make_source(at));
    } else if (e.name == "link") {
      if (e.parent != "metadata" || !pkg_) return;
      const auto href = at.get("href");
      if (href && !href->empty()) package(*pkg_).links.emplace_back(attr_or_empty(at, "rel"), std::string(*href));
    }
  }

  void end(std::string_view name) {
    if (name == "source") {
      if (pending_source_ && ver_) {
        pending_source_->url = trimmed(captured());
        sources_.push_back(std::move(*pending_source_));
      }
      pending_source_.reset();
      end_capture(Capture::Source);
    } else if (name == "changelog") {
      // Only a captured changelog sets the text: a `changelog` element that
      // started no capture (nested elsewhere) would otherwise take whatever
      // an earlier capture left in the buffer.
      if (capture_ == Capture::Changelog && ver_) version(*ver_).changelog = trimmed(captured());
      end_capture(Capture::Changelog);
    } else if (name == "link") {
      if (pending_link_ && pkg_) package(*pkg_).links.emplace_back(std::move(*pending_link_), trimmed(captured()));
      pending_link_.reset();
      end_capture(Capture::Link);
    } else if (name == "version") {
      set_version(std::nullopt);
    } else if (name == "reapack") {
      pkg_.reset();
    } else if (name == "category") {
      cat_.reset();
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
  Index take() {
    set_version(std::nullopt);
    return std::move(index_);
  }

 private:
  struct Pos {
    std::size_t cat, pkg, ver;
  };

  Package& package(const Pos& p) { return index_.categories[p.cat].packages[p.pkg]; }
  PkgVersion& version(const Pos& p) { return package(p).versions[p.ver]; }

  // The sources of the current version gather in sources_ and move into the
  // version in one piece when it stops being current: one exact allocation
  // instead of a growing list per version.
  void set_version(std::optional<Pos> v) {
    if (ver_ && !sources_.empty()) {
      auto& list = version(*ver_).sources;
      list.reserve(list.size() + sources_.size());
      std::move(sources_.begin(), sources_.end(), std::back_inserter(list));
    }
    sources_.clear();
    ver_ = v;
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
  std::string_view captured() const { return pieces_ == 2 ? std::string_view(buffer_) : first_; }
  void end_capture(Capture c) {
    if (capture_ == c) capture_ = Capture::None;
  }

  Index index_;
  std::optional<std::size_t> cat_;
  std::optional<Pos> pkg_;
  std::optional<Pos> ver_;
  std::vector<IdxSource> sources_;  // belong to ver_
  std::optional<IdxSource> pending_source_;
  std::optional<std::string> pending_link_;
  Capture capture_ = Capture::None;
  int pieces_ = 0;          // 0: nothing captured, 1: first_ holds it, 2: buffer_ holds it
  std::string_view first_;  // a view into the document
  std::string buffer_;
};

}  // namespace

Result<Index> parse(std::string_view text) {
  xml::Reader reader(text);
  IndexBuilder b;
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
      case EventKind::Eof: return b.take();
      case EventKind::Comment:
      case EventKind::Decl:
      case EventKind::PI:
      case EventKind::DocType: break;
    }
  }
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
