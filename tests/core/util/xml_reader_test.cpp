#include "core/util/xml_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lvkw_core::util::xml {
namespace {

// The events of a whole document in a compact form, or "fault: <description>".
std::string events(std::string_view doc) {
  Reader r(doc);
  std::string out;
  for (;;) {
    auto e = r.next();
    if (!e) return out + "fault: " + r.describe(e.error());
    switch (e->kind) {
      case EventKind::Start: out += "<" + std::string(e->name) + "|" + std::string(e->attrs) + "|" + std::string(e->parent) + ">"; break;
      case EventKind::End: out += "</" + std::string(e->name) + ">"; break;
      case EventKind::Empty: out += "<" + std::string(e->name) + "|" + std::string(e->attrs) + "|" + std::string(e->parent) + "/>"; break;
      case EventKind::Text: out += "T(" + std::string(e->text) + ")"; break;
      case EventKind::CData: out += "C(" + std::string(e->text) + ")"; break;
      case EventKind::Reference: out += "R(" + std::string(e->name) + ")"; break;
      case EventKind::Comment: out += "!(" + std::string(e->text) + ")"; break;
      case EventKind::Decl: out += "D(" + std::string(e->text) + ")"; break;
      case EventKind::PI: out += "P(" + std::string(e->text) + ")"; break;
      case EventKind::DocType: out += "DT(" + std::string(e->text) + ")"; break;
      case EventKind::Eof: return out;
    }
  }
}

TEST(XmlReaderTest, EventsInDocumentOrder) {
  struct Case {
    std::string doc, expected;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"  \n", "T(  \n)"},
      {"\xEF\xBB\xBF<a/>", "<a||/>"},
      {"x\xEF\xBB\xBF", "T(x\xEF\xBB\xBF)"},  // a BOM counts only at the very start
      {"<?xml version=\"1.0\"?><a x='1'>t</a >", "D(xml version=\"1.0\")<a| x='1'|>T(t)</a>"},
      {"<?xml-stylesheet href='s'?>", "P(xml-stylesheet href='s')"},
      {"<a><b/><c>x</c></a><d/>", "<a||><b||a/><c||a>T(x)</c></a><d||/>"},
      {"<a t='x>y' u=\"'\"/>", "<a| t='x>y' u=\"'\"|/>"},
      {"<a>1 &lt; 2 &amp;&#x41;&nbsp;</a>", "<a||>T(1 )R(lt)T( 2 )R(amp)R(#x41)R(nbsp)</a>"},
      {"<a><![CDATA[<b>&x]]></a>", "<a||>C(<b>&x)</a>"},
      {"<!-- c <x> --><a/>", "!( c <x> )<a||/>"},
      {"<!DOCTYPE r [<!ENTITY e \"]>\"> <!-- ] --> ]><r/>",
       "DT( r [<!ENTITY e \"]>\"> <!-- ] --> ])<r||/>"},
      {"<!doctype html>", "DT( html)"},
      {"stray<a/>text", "T(stray)<a||/>T(text)"},
      {"<a><b>", "<a||><b||a>"},  // open elements at the end are the caller's business
      {"<p:a></p:a>", "<p:a||></p:a>"},
  };
  for (const auto& c : cases) EXPECT_EQ(events(c.doc), c.expected) << c.doc;
}

TEST(XmlReaderTest, FaultsSayWhatAndWhere) {
  struct Case {
    std::string doc, fault;
  };
  const std::vector<Case> cases = {
      {"<a></b>", "<a||>fault: line 1, column 4: end tag `b` does not match the open element `a`"},
      {"<a></A>", "<a||>fault: line 1, column 4: end tag `A` does not match the open element `a`"},
      {"</a>", "fault: line 1, column 1: end tag `a` has no open element"},
      {"<a>x &amp y</a>", "<a||>T(x )fault: line 1, column 6: `&` without a closing `;`"},
      {"a & b <x>;</x>", "T(a )fault: line 1, column 3: `&` without a closing `;`"},
      {"\xC3\xA9\n  <!x>", "T(\xC3\xA9\n  )fault: line 2, column 3: `<!` starts no comment, CDATA section or document type declaration"},
      {"<a", "fault: line 1, column 1: tag left open at the end of input"},
      {"<a x='1", "fault: line 1, column 1: tag left open at the end of input"},
      {"<a></a", "<a||>fault: line 1, column 4: end tag left open at the end of input"},
      {"<", "fault: line 1, column 1: markup left open at the end of input"},
      {"<!-", "fault: line 1, column 1: markup left open at the end of input"},
      {"<!-- x ->", "fault: line 1, column 1: comment left open at the end of input"},
      {"<![CDATA[x]>", "fault: line 1, column 1: CDATA section left open at the end of input"},
      {"<!DOCTYPE x [ <!ENTITY a 'b'> ", "fault: line 1, column 1: document type declaration left open at the end of input"},
      {"<?xml x", "fault: line 1, column 1: processing instruction left open at the end of input"},
      {"< a/>", "fault: line 1, column 1: element name expected after `<`"},
      {"<>", "fault: line 1, column 1: element name expected after `<`"},
  };
  for (const auto& c : cases) EXPECT_EQ(events(c.doc), c.fault) << c.doc;
}

// Open elements are tracked however deep they nest: each end tag is checked
// against its own start tag, and each tag learns its parent.
TEST(XmlReaderTest, DeepNesting) {
  std::string opening, doc;
  for (int k = 0; k < 100; ++k) opening += "<e" + std::to_string(k) + ">";
  doc = opening;
  for (int k = 99; k >= 0; --k) doc += "</e" + std::to_string(k) + ">";
  Reader r(doc);
  for (int k = 0; k < 100; ++k) {
    auto e = r.next();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->parent, k == 0 ? "" : "e" + std::to_string(k - 1));
  }
  for (int k = 99; k >= 0; --k) {
    auto e = r.next();
    ASSERT_TRUE(e) << r.describe(e.error());
    EXPECT_EQ(e->name, "e" + std::to_string(k));
  }
  EXPECT_EQ(r.next()->kind, EventKind::Eof);

  const std::string wrong = opening + "</e3>";
  EXPECT_TRUE(events(wrong).ends_with("fault: line 1, column 491: end tag `e3` does not match the open element `e99`"))
      << events(wrong);
}

TEST(XmlReaderTest, EofRepeatsAfterTheEnd) {
  Reader r("<a/>");
  ASSERT_EQ(r.next()->kind, EventKind::Empty);
  EXPECT_EQ(r.next()->kind, EventKind::Eof);
  EXPECT_EQ(r.next()->kind, EventKind::Eof);
}

// The attributes of the first tag as "name=value;" pairs, or the fault.
std::string read(std::string_view tag) {
  Reader r(tag);
  auto e = r.next();
  if (!e) return "fault: " + r.describe(e.error());
  const Attributes& at = r.attributes();
  std::string out;
  for (std::size_t i = 0; i < at.size(); ++i) out += std::string(at[i].name) + "=" + std::string(at[i].value) + ";";
  return out;
}

TEST(XmlAttributesTest, ValuesAndFaults) {
  struct Case {
    std::string tag, expected;
  };
  const std::vector<Case> cases = {
      {"<t>", ""},
      {"<t  />", ""},
      {"<t a=\"1\" b='2'>", "a=1;b=2;"},
      {"<t a = \"x\"\n\tb\t=\t'y z' />", "a=x;b=y z;"},
      {"<t a=\"\"/>", "a=;"},
      {"<t a='&lt;&gt;&amp;&apos;&quot;&#65;&#x42;&#xe9;'>", "a=<>&'\"AB\xC3\xA9;"},
      {"<t a='\"' b=\"'\">", "a=\";b=';"},
      {"<t a='1' A='2'>", "a=1;A=2;"},
      {"<t a='<'>", "a=<;"},
      {"<t a='1' a='2'>", "fault: line 1, column 10: attribute `a` is repeated"},
      {"<t a='1'b='2'>", "fault: line 1, column 9: white space expected between attributes"},
      {"<t a>", "fault: line 1, column 4: attribute `a` has no value"},
      {"<t a b='1'>", "fault: line 1, column 4: attribute `a` has no value"},
      {"<t a=1>", "fault: line 1, column 4: value of attribute `a` is not quoted"},
      {"<t a='1>", "fault: line 1, column 1: tag left open at the end of input"},
      {"<t a", "fault: line 1, column 1: tag left open at the end of input"},
      {"<t a='1' /", "fault: line 1, column 1: tag left open at the end of input"},
      {"<t ='1'>", "fault: line 1, column 4: attribute name expected at `=`"},
      {"<t a='x' / >", "fault: line 1, column 10: attribute name expected at `/`"},
      {"<t a='&nbsp;'>", "fault: line 1, column 7: unknown entity `&nbsp;` in attribute `a`"},
      {"<t a='&#0;'>", "fault: line 1, column 7: invalid character reference `&#0;` in attribute `a`"},
      {"<t a='&#xD800;'>", "fault: line 1, column 7: invalid character reference `&#xD800;` in attribute `a`"},
      {"<t a='&#x110000;'>", "fault: line 1, column 7: invalid character reference `&#x110000;` in attribute `a`"},
      {"<t a='&#X41;'>", "fault: line 1, column 7: invalid character reference `&#X41;` in attribute `a`"},
      {"<t a='&#;'>", "fault: line 1, column 7: invalid character reference `&#;` in attribute `a`"},
      {"<t a='x & y'>", "fault: line 1, column 9: `&` without a closing `;` in attribute `a`"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.tag), c.expected) << c.tag;
}

// Tags with more attributes than are compared one by one: a repeat is still
// found at its second occurrence, wherever the first one stands.
TEST(XmlAttributesTest, RepeatsAmongManyAttributes) {
  const auto tag = [](int count, int repeat_of, int at) {
    std::string t = "<t";
    for (int k = 0; k < count; ++k) t += " a" + std::to_string(k == at ? repeat_of : k) + "='v'";
    return t + "/>";
  };
  struct Case {
    std::string tag;
    std::string expected_tail;
  };
  const std::vector<Case> cases = {
      {tag(40, -1, -1), "a39=v;"},
      {tag(40, 2, 30), "fault: line 1, column 234: attribute `a2` is repeated"},
      {tag(40, 38, 39), "fault: line 1, column 306: attribute `a38` is repeated"},
      {tag(9, 0, 8), "fault: line 1, column 60: attribute `a0` is repeated"},
  };
  for (const auto& c : cases) EXPECT_TRUE(read(c.tag).ends_with(c.expected_tail)) << read(c.tag);
}

TEST(XmlAttributesTest, LookupByExactNameSurvivesCopies) {
  const std::string doc = "<t name='a&amp;b' Name='c' x:name=\"d\"/><u/>";
  Reader r(doc);
  ASSERT_TRUE(r.next());
  const Attributes copy = r.attributes();
  ASSERT_TRUE(r.next());  // the reader moves on to <u/>
  EXPECT_TRUE(r.attributes().empty());
  EXPECT_EQ(copy.get("name"), "a&b");
  EXPECT_EQ(copy.get("Name"), "c");
  EXPECT_EQ(copy.get("x:name"), "d");
  EXPECT_EQ(copy.get("nam"), std::nullopt);
  Attributes assigned;
  assigned = copy;
  const Attributes moved(std::move(assigned));
  EXPECT_EQ(moved.get("name"), "a&b");
  EXPECT_EQ(copy.get("name"), "a&b");
}

TEST(XmlReferenceTest, CharacterReferences) {
  struct Case {
    std::string name;
    std::optional<char32_t> cp;
  };
  const std::vector<Case> cases = {
      {"#65", U'A'},     {"#x41", U'A'},      {"#x10FFFF", 0x10FFFF}, {"#1", 1},
      {"#0", {}},        {"#x0", {}},         {"#xD800", {}},         {"#1114112", {}},
      {"#99999999999", {}}, {"#x", {}},       {"#", {}},              {"#-1", {}},
      {"#+1", {}},       {"#1a", {}},         {"amp", {}},            {"#X41", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(char_reference(c.name), c.cp) << c.name;
  EXPECT_EQ(predefined_entity("quot"), '"');
  EXPECT_EQ(predefined_entity("Amp"), std::nullopt);
}

}  // namespace
}  // namespace lvkw_core::util::xml
