#include "tests/support/index_records.hpp"

#include <gtest/gtest.h>

namespace lvkw_test {

namespace ri = lvkw_core::sources::reapack_index;

namespace {

std::optional<std::string> opt(std::string_view v) {
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

std::string escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

void attr(std::string& out, std::string_view name, const std::optional<std::string>& value) {
  if (value) out += " " + std::string(name) + "=\"" + escaped(*value) + "\"";
}

}  // namespace

OwnedIndex owned(const ri::Index& index) {
  OwnedIndex out{.name = std::string(index.name()), .categories = {}};
  for (const ri::Category& c : index.categories()) {
    OwnedCategory& cat = out.categories.emplace_back(OwnedCategory{std::string(c.name), {}});
    for (const ri::Package& p : index.packages(c)) {
      OwnedPackage pkg{.name = std::string(p.name), .type = std::string(p.type), .versions = {}, .links = {},
                       .desc = opt(p.desc)};
      for (const ri::PkgVersion& v : index.versions(p)) {
        OwnedVersion ver{.name = std::string(v.name), .sources = {}, .author = opt(v.author), .time = opt(v.time),
                         .changelog = v.changelog ? std::optional<std::string>(*v.changelog) : std::nullopt};
        for (const ri::IdxSource& s : index.sources(v)) {
          OwnedSource src{.url = std::string(s.url), .main = {}, .platform = opt(s.platform), .type = opt(s.type),
                          .file = opt(s.file), .hash = opt(s.hash)};
          for (std::string_view m : ri::main_entries(s)) src.main.emplace_back(m);
          ver.sources.push_back(std::move(src));
        }
        pkg.versions.push_back(std::move(ver));
      }
      for (const ri::Link& l : index.links(p)) pkg.links.emplace_back(l.rel, l.href);
      cat.packages.push_back(std::move(pkg));
    }
  }
  return out;
}

std::string document_of(const OwnedIndex& index) {
  std::string out = "<index version=\"1\"";
  attr(out, "name", index.name);
  out += ">\n";
  for (const OwnedCategory& c : index.categories) {
    out += "<category";
    attr(out, "name", c.name);
    out += ">\n";
    for (const OwnedPackage& p : c.packages) {
      out += "<reapack";
      attr(out, "name", p.name);
      attr(out, "type", p.type);
      attr(out, "desc", p.desc);
      out += ">\n<metadata>";
      for (const auto& [rel, href] : p.links) {
        if (href.empty()) {
          out += "<link rel=\"" + escaped(rel) + "\"></link>";
        } else {
          out += "<link rel=\"" + escaped(rel) + "\" href=\"" + escaped(href) + "\"/>";
        }
      }
      out += "</metadata>\n";
      for (const OwnedVersion& v : p.versions) {
        out += "<version";
        attr(out, "name", v.name);
        attr(out, "author", v.author);
        attr(out, "time", v.time);
        out += ">";
        if (v.changelog) out += "<changelog>" + escaped(*v.changelog) + "</changelog>";
        for (const OwnedSource& s : v.sources) {
          out += "<source";
          if (!s.main.empty()) {
            std::string joined;
            for (const std::string& m : s.main) joined += (joined.empty() ? "" : " ") + m;
            attr(out, "main", joined);
          }
          attr(out, "platform", s.platform);
          attr(out, "type", s.type);
          attr(out, "file", s.file);
          attr(out, "hash", s.hash);
          out += s.url.empty() ? "/>" : ">" + escaped(s.url) + "</source>";
        }
        out += "</version>\n";
      }
      out += "</reapack>\n";
    }
    out += "</category>\n";
  }
  return out + "</index>\n";
}

ri::Index parsed(const OwnedIndex& index) {
  auto r = ri::parse(document_of(index));
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return r ? std::move(*r) : ri::Index{};
}

}  // namespace lvkw_test
