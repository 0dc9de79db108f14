#include "core/util/utf8.hpp"

#include <gtest/gtest.h>

#include "core/util/text_case.hpp"

namespace lvkw_core::util {
namespace {

const std::string kFFFD = "\xEF\xBF\xBD";

TEST(Utf8Test, LossyReplacesEachMaximalSubpart) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"a\xFF" "b", "a" + kFFFD + "b"},
      {"\xE2\x82", kFFFD},                    // truncated three-byte sequence: one replacement
      {"\xE2\x82" "a", kFFFD + "a"},
      {"\xF0\x9F\x98", kFFFD},                // truncated four-byte sequence
      {"\xC0\xAF", kFFFD + kFFFD},            // overlong lead: each byte alone
      {"\xED\xA0\x80", kFFFD + kFFFD + kFFFD},  // surrogate: lead ok, second byte out of range
      {"\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},
      {"\x80\x80", kFFFD + kFFFD},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8::lossy(c.in), c.out);
}

// Long ASCII runs are checked many bytes at a time: a fault just past such a
// run, at its last byte, or in a short tail must still be seen, and a text
// handed over whole comes back unchanged.
TEST(Utf8Test, ValidityAroundLongAsciiRuns) {
  const std::string run(37, 'a');
  struct Case {
    std::string in;
    bool valid;
  };
  const Case cases[] = {
      {run, true},
      {run + "\xC3\xA9" + run, true},
      {run + "\xFF" + run, false},
      {run.substr(0, 15) + "\x80" + run, false},
      {run.substr(0, 16) + "\x80", false},
      {run + "\xE2\x82", false},
      {"\xF0\x9F\x98\x80" + run, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::is_valid(c.in), c.valid) << c.in;
    std::string given = c.in;
    EXPECT_EQ(utf8::lossy(std::move(given)), utf8::lossy(std::string_view(c.in)));
  }
}

TEST(Utf8Test, TrimAndCount) {
  EXPECT_EQ(utf8::trim("\xC2\xA0 x y\t\xE2\x80\xAF"), "x y");
  EXPECT_EQ(utf8::trim("\xC2\x85" "a\xE3\x80\x80"), "a");
  EXPECT_EQ(utf8::trim("\xE2\x80\x8B" "a"), "\xE2\x80\x8B" "a");  // zero-width space is not White_Space
  EXPECT_EQ(utf8::trim(" \xFF "), "\xFF");
  EXPECT_EQ(utf8::trim("   "), "");
  EXPECT_EQ(utf8::count_chars("a\xC3\xA9\xF0\x9F\x98\x80"), 3u);
  EXPECT_EQ(utf8::count_chars("\xE2\x82"), 1u);
  EXPECT_EQ(utf8::count_utf16_units(std::string_view("a\0\xC3\xA9\xF0\x9F\x98\x80", 8)), 5u);
  EXPECT_EQ(utf8::count_utf16_units("\xE2\x82" "b"), 2u);
  EXPECT_EQ(utf8::count_utf16_units(""), 0u);
}

TEST(Utf8Test, HeadNeverEndsInsideACharacter) {
  const struct {
    std::string_view text;
    std::size_t max;
    std::string_view head;
  } rows[] = {
      {"abc", 5, "abc"},
      {"abc", 2, "ab"},
      {"a\xC3\xA9", 2, "a"},                 // would end after the first byte of é
      {"a\xC3\xA9", 3, "a\xC3\xA9"},
      {"\xF0\x9F\x98\x80z", 3, ""},         // inside a four-byte character from the start
      {"\xF0\x9F\x98\x80z", 4, "\xF0\x9F\x98\x80"},
  };
  for (const auto& row : rows) EXPECT_EQ(utf8::head(row.text, row.max), row.head) << row.text << " " << row.max;
}

TEST(TextCaseTest, AsciiAndUnicode) {
  EXPECT_EQ(text_case::ascii_lower("AbC\xC3\x89"), "abc\xC3\x89");
  EXPECT_TRUE(text_case::iequals_ascii("GitHub.COM", "github.com"));
  EXPECT_FALSE(text_case::iequals_ascii("\xC3\x89", "\xC3\xA9"));
  EXPECT_EQ(text_case::unicode_lower("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(text_case::unicode_upper("stra\xC3\x9F" "e"), "STRASSE");
}

}  // namespace
}  // namespace lvkw_core::util
