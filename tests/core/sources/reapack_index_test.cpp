#include "core/sources/reapack_index.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/index_records.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_core::sources::reapack_index {
namespace {

using lvkw_test::OwnedCategory;
using lvkw_test::OwnedIndex;
using lvkw_test::OwnedPackage;
using lvkw_test::OwnedSource;
using lvkw_test::OwnedVersion;

// A document with one category "C" and one package "P" around `body`, which
// stands inside the package element.
std::string in_package(const std::string& body) {
  return "<index name=\"I\"><category name=\"C\"><reapack name=\"P\" type=\"script\">" + body +
         "</reapack></category></index>";
}

const OwnedPackage& only_package(const OwnedIndex& index) {
  EXPECT_EQ(index.categories.size(), 1u);
  EXPECT_EQ(index.categories.at(0).packages.size(), 1u);
  return index.categories.at(0).packages.at(0);
}

OwnedIndex parse_ok(const std::string& doc) {
  auto r = parse(doc);
  EXPECT_TRUE(r.has_value()) << doc << "\n" << (r ? "" : r.error().message());
  return r ? lvkw_test::owned(*r) : OwnedIndex{};
}

TEST(ReapackIndexTest, ReadsTheRecords) {
  const std::string doc = R"(<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE index>
<index version="1" name="ReaTeam &amp; Co" commit="abc">
  <metadata><description><![CDATA[ignored]]></description><link rel="website" href="https://x/">ignored</link></metadata>
  <category name="Items/Editing">
    <reapack name="a.lua" type="script" desc="Does &quot;a&quot;">
      <metadata>
        <link rel="website">  https://forum.example/a  </link>
        <link rel="donation" href="https://pay.example/"/>
      </metadata>
      <version name="1.0" author="me" time="2024-01-02T03:04:05Z">
        <changelog><![CDATA[+ first <b>line</b>]]></changelog>
        <source main="main midi_editor" platform="linux64" type="effect" file="x/a.lua" hash="1220ab">
           https://example.org/a.lua
        </source>
        <source/>
      </version>
      <version name="" author="" time=""/>
      <version name="1.1"></version>
    </reapack>
    <reapack/>
  </category>
  <category>
    <reapack name="b" type="">
      <version name="2"><source main=" ">u</source></version>
    </reapack>
  </category>
</index>
)";
  const OwnedIndex index = parse_ok(doc);
  OwnedIndex expected{
      .name = "ReaTeam & Co",
      .categories = {
          OwnedCategory{.name = "Items/Editing",
                   .packages = {OwnedPackage{
                       .name = "a.lua",
                       .type = "script",
                       .versions = {OwnedVersion{.name = "1.0",
                                               .sources = {OwnedSource{.url = "https://example.org/a.lua",
                                                                     .main = {"main", "midi_editor"},
                                                                     .platform = "linux64",
                                                                     .type = "effect",
                                                                     .file = "x/a.lua",
                                                                     .hash = "1220ab"},
                                                           OwnedSource{}},
                                               .author = "me",
                                               .time = "2024-01-02T03:04:05Z",
                                               .changelog = "+ first <b>line</b>"},
                                    OwnedVersion{.name = "1.1", .sources = {}, .author = {}, .time = {}, .changelog = {}}},
                       .links = {{"website", "https://forum.example/a"}, {"donation", "https://pay.example/"}},
                       .desc = "Does \"a\""}}},
          OwnedCategory{.name = "",
                   .packages = {OwnedPackage{.name = "b",
                                        .type = "",
                                        .versions = {OwnedVersion{.name = "2",
                                                                .sources = {OwnedSource{.url = "u", .main = {"main"}, .platform = {}, .type = {}, .file = {}, .hash = {}}},
                                                                .author = {},
                                                                .time = {},
                                                                .changelog = {}}},
                                        .links = {},
                                        .desc = std::nullopt}}},
      }};
  EXPECT_EQ(index, expected);
}

TEST(ReapackIndexTest, MainAttribute) {
  struct Case {
    std::string tag;
    std::vector<std::string> main;
  };
  const std::vector<Case> cases = {
      {"<source>", {}},
      {"<source main=\"\">", {"main"}},
      {"<source main=\" \">", {"main"}},
      {"<source main=\"\xC2\xA0\t\">", {"main"}},
      {"<source main=\"main x main\">", {"main", "x", "main"}},
      {"<source main=\"  True\xE2\x80\x83midi_editor\n\">", {"True", "midi_editor"}},
  };
  for (const auto& c : cases) {
    const OwnedIndex index = parse_ok(in_package("<version name=\"1\">" + c.tag + "u</source></version>"));
    EXPECT_EQ(only_package(index).versions.at(0).sources.at(0).main, c.main) << c.tag;
  }
}

TEST(ReapackIndexTest, Links) {
  struct Case {
    std::string metadata;
    std::vector<std::pair<std::string, std::string>> links;
  };
  const std::vector<Case> cases = {
      {"<link rel=\"website\" href=\"\"> text </link>", {{"website", "text"}}},
      {"<link rel=\"website\"></link>", {{"website", ""}}},
      {"<link rel=\"website\"/>", {}},
      {"<link href=\"h\">text</link>", {{"", "h"}}},
      {"<link rel=\"r\" href=\"h\"/>", {{"r", "h"}}},
      {"<link rel=\"r\">a<b>b</b>c &lt;d&gt;</link>", {{"r", "abc <d>"}}},
      {"<x><link rel=\"r\">nested</link></x>", {}},
  };
  for (const auto& c : cases) {
    const OwnedIndex index = parse_ok(in_package("<metadata>" + c.metadata + "</metadata>"));
    EXPECT_EQ(only_package(index).links, c.links) << c.metadata;
  }
  // An index-level link has no package to go to.
  const OwnedIndex top = parse_ok("<index><metadata><link rel=\"a\">x</link></metadata><category name=\"C\"/></index>");
  EXPECT_TRUE(top.categories.empty());
}

TEST(ReapackIndexTest, Changelogs) {
  struct Case {
    std::string body;
    std::optional<std::string> changelog;
  };
  const std::vector<Case> cases = {
      {"", std::nullopt},
      {"<changelog/>", std::nullopt},
      {"<changelog></changelog>", ""},
      {"<changelog> a &lt;b&gt; &nbsp; &#65;&#0;&#xD800;&amp;amp; </changelog>", "a <b> &nbsp; A&#0;&#xD800;&amp;"},
      {"<changelog><![CDATA[ <x> &lt; ]]></changelog>", "<x> &lt;"},
      {"<changelog>first</changelog><changelog>second</changelog>", "second"},
      {"<changelog>a<p>b<i>c</i></p>d</changelog>", "abcd"},
      // A changelog element that is not directly inside the version starts no
      // capture and must not take the text an earlier capture left behind.
      {"<source>u</source><notes><changelog>x</changelog></notes>", std::nullopt},
      {"<changelog>kept</changelog><notes><changelog>x</changelog></notes>", "kept"},
  };
  for (const auto& c : cases) {
    const OwnedIndex index = parse_ok(in_package("<version name=\"1\">" + c.body + "</version>"));
    EXPECT_EQ(only_package(index).versions.at(0).changelog, c.changelog) << c.body;
  }
}

TEST(ReapackIndexTest, StructureOutOfPlaceIsPassedOver) {
  // A package directly under the index, and its versions, are ignored.
  OwnedIndex index = parse_ok(R"(<index><reapack name="x"><version name="1"><source>u</source></version></reapack>
    <category name="C"><reapack name="P"><version name="1"/><other><version name="2"/></other>
    <version name="3"><x><source>inner</source></x><source>a<b>b</b></source></version></reapack></category></index>)");
  const OwnedPackage& p = only_package(index);
  ASSERT_EQ(p.versions.size(), 1u);  // the self-closing version and the nested one add nothing
  EXPECT_EQ(p.versions[0].name, "3");
  ASSERT_EQ(p.versions[0].sources.size(), 1u);
  EXPECT_EQ(p.versions[0].sources[0].url, "ab");

  // Several top-level elements, stray text, unknown elements; a later index name wins.
  index = parse_ok("text<index name=\"a\"/><index name=\"b\"><category name=\"C\"></category><category/></index>"
                   "<index x=\"1\"></index>tail");
  EXPECT_EQ(index.name, "b");
  EXPECT_EQ(index.categories.size(), 1u);
  index = parse_ok("<index name=\"a\"></index><index name=\"\"></index>");
  EXPECT_EQ(index.name, "");

  for (const std::string doc : {"", "  \n\t", "\xEF\xBB\xBF", "<!-- only a comment -->"}) {
    EXPECT_EQ(parse_ok(doc), OwnedIndex{}) << doc;
  }
}

TEST(ReapackIndexTest, TruncatedDocuments) {
  // Stopping right after a version's end tag keeps everything read so far.
  const std::string prefix = R"(<index name="I"><category name="C"><reapack name="P"><version name="1"><source>u</source></version>)";
  const OwnedIndex index = parse_ok(prefix);
  ASSERT_EQ(only_package(index).versions.size(), 1u);
  EXPECT_EQ(only_package(index).versions[0].sources.at(0).url, "u");

  // A pending source is dropped; a changelog without its end tag is lost.
  const std::string open_version = R"(<index><category name="C"><reapack name="P"><version name="1">)";
  EXPECT_TRUE(only_package(parse_ok(open_version + "<source>u")).versions.at(0).sources.empty());
  EXPECT_EQ(only_package(parse_ok(open_version + "<changelog>x")).versions.at(0).changelog, std::nullopt);

  auto r = parse(prefix + "<source file=\"a");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::Parse);
  EXPECT_EQ(r.error().message(), "parse reapack index: line 1, column 100: tag left open at the end of input");
}

TEST(ReapackIndexTest, EveryTruncationEitherParsesOrFails) {
  const std::string doc = in_package(
      "<metadata><link rel=\"a\">l&amp;</link></metadata><version name=\"1\" author=\"x&lt;\">"
      "<changelog><![CDATA[c]]><!-- n --></changelog><source main=\"main\">s</source><source/></version>");
  ASSERT_TRUE(parse(doc));
  for (std::size_t n = 0; n <= doc.size(); ++n) {
    auto r = parse(doc.substr(0, n));
    if (r) {
      // Whatever was read is a prefix of the whole: no record is invented.
      for (const auto& cat : r->categories()) {
        for (const auto& p : r->packages(cat)) EXPECT_LE(r->versions(p).size(), 1u);
      }
    } else {
      EXPECT_TRUE(r.error().message().starts_with("parse reapack index: line 1, column ")) << r.error().message();
    }
  }
}

TEST(ReapackIndexTest, FaultsAnywhereFailTheRead) {
  struct Case {
    std::string doc, message;
  };
  const std::vector<Case> cases = {
      {"<index><x a=\"1\" a=\"2\"/></index>", "line 1, column 17: attribute `a` is repeated"},
      {in_package("<version name=\"1\" name=\"2\">"), "line 1, column 86: attribute `name` is repeated"},
      {"<index><x a=\"&nbsp;\"></x></index>", "line 1, column 14: unknown entity `&nbsp;` in attribute `a`"},
      {"<index><x a=\"&#0;\"/></index>", "line 1, column 14: invalid character reference `&#0;` in attribute `a`"},
      {"<index><x a></x></index>", "line 1, column 11: attribute `a` has no value"},
      {"<index><x>a & b</x></index>", "line 1, column 13: `&` without a closing `;`"},
      {"<index>\n<category></index>", "line 2, column 11: end tag `index` does not match the open element `category`"},
      {"<index/></index>", "line 1, column 9: end tag `index` has no open element"},
      {"<index><!ELEMENT x></index>", "line 1, column 8: `<!` starts no comment, CDATA section or document type declaration"},
      {"<index><!-- x", "line 1, column 8: comment left open at the end of input"},
      {"<index><a><![CDATA[x", "line 1, column 11: CDATA section left open at the end of input"},
      {"<!DOCTYPE index [", "line 1, column 1: document type declaration left open at the end of input"},
      {"<?xml version='1.0'", "line 1, column 1: processing instruction left open at the end of input"},
      {"<index", "line 1, column 1: tag left open at the end of input"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.doc);
    ASSERT_FALSE(r) << c.doc;
    EXPECT_EQ(r.error().kind(), Error::Kind::Parse);
    EXPECT_EQ(r.error().parse_what(), "reapack index");
    EXPECT_EQ(r.error().text(), c.message) << c.doc;
  }
}

TEST(ReapackIndexTest, AttrsOfOneTag) {
  auto at = attrs("<source main=\"main\" file='a&amp;b.lua' />");
  ASSERT_TRUE(at);
  EXPECT_EQ(at->size(), 2u);
  EXPECT_EQ(at->get("file"), "a&b.lua");
  EXPECT_EQ(at->get("Main"), std::nullopt);
  EXPECT_TRUE(attrs("<index>")->empty());

  auto bad = attrs("<x a='1' a='1'>");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "parse reapack index: line 1, column 10: attribute `a` is repeated");
  EXPECT_FALSE(attrs("</x>"));
  EXPECT_FALSE(attrs("<x a='&bogus;'>"));
}

// Texts that needed decoding (references, several pieces of text, CDATA
// beside text) are kept by the index itself, apart from the document.
TEST(ReapackIndexTest, DecodedTextsAreKept) {
  const OwnedIndex index = parse_ok(in_package(
      "<metadata><link rel=\"a&amp;b\">x<!-- c -->y</link></metadata>"
      "<version name=\"1&#46;0\" author=\"&#xe9;mile\" time=\"t\">"
      "<changelog>one<![CDATA[ <two> ]]>three &#x263A; &unknown;</changelog>"
      "<source main=\"main&#32;midi_editor\" file=\"a&apos;b.lua\">https://x/&#97;.lua</source>"
      "<source>  https://x/<i>b</i>.lua  </source></version>"));
  const OwnedPackage& p = only_package(index);
  EXPECT_EQ(p.links, (std::vector<std::pair<std::string, std::string>>{{"a&b", "xy"}}));
  const OwnedVersion& v = p.versions.at(0);
  EXPECT_EQ(v.name, "1.0");
  EXPECT_EQ(v.author, "\xC3\xA9mile");
  EXPECT_EQ(v.changelog, "one <two> three \xE2\x98\xBA &unknown;");
  ASSERT_EQ(v.sources.size(), 2u);
  EXPECT_EQ(v.sources[0].url, "https://x/a.lua");
  EXPECT_EQ(v.sources[0].main, (std::vector<std::string>{"main", "midi_editor"}));
  EXPECT_EQ(v.sources[0].file, "a'b.lua");
  EXPECT_EQ(v.sources[1].url, "https://x/b.lua");
}

// Every record is a view into what the Index owns: moving the Index, also
// one read from a document short enough to sit inside a string object,
// keeps every text valid.
TEST(ReapackIndexTest, AMovedIndexKeepsItsTexts) {
  const std::vector<std::string> docs = {
      "<index name=\"s\"/>",
      "<index name=\"i\"><category name=\"c\"/></index>",
      in_package("<version name=\"1\"><source>u</source></version>"),
      in_package("<version name=\"1&#46;2\"><changelog>a<![CDATA[b]]></changelog>"
                 "<source file=\"&lt;f&gt;\">u&amp;v</source></version>"),
      lvkw_test::read_file(lvkw_test::real_fixture("reateam-extensions-index.xml")),
  };
  for (const std::string& doc : docs) {
    auto r = parse(doc);
    ASSERT_TRUE(r) << doc;
    const OwnedIndex before = lvkw_test::owned(*r);
    Index moved(std::move(*r));
    *r = Index{};  // the moved-from object is reused and dropped
    Index assigned;
    assigned = std::move(moved);
    std::string noise(doc.size(), '#');  // fills memory a dangling view might still reach
    EXPECT_EQ(lvkw_test::owned(assigned), before) << doc.substr(0, 80);
    EXPECT_FALSE(noise.empty());
  }
}

TEST(ReapackIndexTest, RealIndexesParse) {
  struct Case {
    std::string file, name;
    std::size_t categories, packages, versions, sources, authors, changelogs;
  };
  const std::vector<Case> cases = {
      {"reateam-extensions-index.xml", "ReaTeam Extensions", 4, 12, 169, 2443, 169, 163},
      {"reateam-scripts-index.xml", "ReaTeam Scripts", 25, 884, 2530, 10947, 2494, 1867},
  };
  for (const auto& c : cases) {
    const std::string text = lvkw_test::read_file(lvkw_test::real_fixture(c.file));
    ASSERT_FALSE(text.empty()) << c.file;
    auto r = parse(text);
    ASSERT_TRUE(r) << r.error().message();
    std::size_t packages = 0, versions = 0, sources = 0, authors = 0, times = 0, changelogs = 0;
    for (const auto& cat : r->categories()) {
      for (const auto& p : r->packages(cat)) {
        ++packages;
        for (const auto& v : r->versions(p)) {
          ++versions;
          sources += r->sources(v).size();
          authors += !v.author.empty();
          times += !v.time.empty();
          changelogs += v.changelog.has_value();
          for (const auto& s : r->sources(v)) EXPECT_TRUE(s.hash.empty()) << s.url;
        }
      }
    }
    EXPECT_EQ(r->name(), c.name);
    EXPECT_EQ(r->categories().size(), c.categories);
    EXPECT_EQ(packages, c.packages);
    EXPECT_EQ(versions, c.versions);
    EXPECT_EQ(sources, c.sources);
    EXPECT_EQ(authors, c.authors);
    EXPECT_EQ(times, c.versions);
    EXPECT_EQ(changelogs, c.changelogs);
  }
}

}  // namespace
}  // namespace lvkw_core::sources::reapack_index
