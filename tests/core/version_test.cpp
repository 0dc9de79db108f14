/*
 * Pins down how version strings are split and ordered. Parse turns a string into its trimmed raw
 * text, a list of number and text segments, and the numbers that lead it; show flattens the
 * segments so that a table row can state them as one string. The order tests then compare parsed
 * pairs in both directions, and the last test shows that equality follows the order and not the
 * raw text.
 */
#include "core/version.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lvkw_core::version {
namespace {

// Spaces make the segment borders visible: "7.0rc3" shows as "7 0 rc 3". A segment that isn't a
// Num must be a Text, or std::get throws.
std::string show(const Version& v) {
  std::string out;
  for (const Seg& s : v.segs) {
    if (!out.empty()) out += ' ';
    if (const Num* n = std::get_if<Num>(&s)) {
      out += std::to_string(n->value);
    } else {
      out += std::get<Text>(s).value;
    }
  }
  return out;
}

TEST(VersionTest, Parse) {
  struct Case {
    std::string input, raw, segs;
    std::vector<std::uint64_t> nums;
  };
  // A v is dropped before an ASCII digit but kept in "version 2". Text segments are lowercased,
  // and nums stops at the first text, so "1.0-beta.2" gives {1, 0}. A number too large for 64 bits
  // is held at the maximum instead of wrapping.
  const Case cases[] = {
      {"  V2.5  ", "2.5", "2 5", {2, 5}},
      {"version 2", "version 2", "version 2", {}},
      {"V", "V", "v", {}},
      {"v\xD9\xA3", "v\xD9\xA3", "v", {}},  // v before an Arabic-Indic digit stays
      {"1.0\xC3\xA9" "1", "1.0\xC3\xA9" "1", "1 0 1", {1, 0, 1}},
      {"1.0-beta.2", "1.0-beta.2", "1 0 beta 2", {1, 0}},
      {"", "", "", {}},
      {" \t\xE3\x80\x80", "", "", {}},  // ideographic space is white space
      {"7.0rc3", "7.0rc3", "7 0 rc 3", {7, 0}},
      {"02.010", "02.010", "2 10", {2, 10}},
      {"99999999999999999999", "99999999999999999999", "18446744073709551615", {18446744073709551615ull}},
      {"1.2_RC+b", "1.2_RC+b", "1 2 rc b", {1, 2}},
  };
  for (const auto& c : cases) {
    const Version v = Version::parse(c.input);
    EXPECT_EQ(v.raw, c.raw) << c.input;
    EXPECT_EQ(show(v), c.segs) << c.input;
    EXPECT_EQ(v.nums, c.nums) << c.input;
  }
}

TEST(VersionTest, Order) {
  enum Rel { Less, Equal, Greater };
  struct Case {
    std::string a;
    Rel rel;
    std::string b;
  };
  // Missing numbers count as zero, so "1" equals "1.0.0". A text sorts below the end of the
  // version and below a number, which puts "1.0beta" before "1.0"; two texts compare by letters
  // without case, so pre comes before rc.
  const Case cases[] = {
      {"V1.0", Equal, "1.0.0"},
      {"1", Equal, "1.0.0"},
      {"1.0-beta", Equal, "1.0beta"},
      {"1.0beta", Equal, "1.0 BETA"},
      {"1.0beta", Less, "1.0"},
      {"1.0", Less, "1.0.1-beta"},
      {"1.0.1-beta", Less, "1.0.1"},
      {"7.0rc1", Less, "7.0rc2"},
      {"7.0rc2", Less, "7.0"},
      {"7.0pre1", Less, "7.0rc1"},
      {"1.0a", Less, "1.0.0"},
      {"1.2.9", Less, "1.2.10"},
      {"1.02", Equal, "1.2"},
      {"", Equal, "0.0"},
      {"99999999999999999999", Equal, "18446744073709551615"},
      {"abc", Equal, "ABC"},
      {"1.0alpha", Less, "1.0alphab"},  // a text that is a prefix is smaller
  };
  for (const auto& c : cases) {
    const Version a = Version::parse(c.a);
    const Version b = Version::parse(c.b);
    const auto expected = c.rel == Less ? std::weak_ordering::less
                          : c.rel == Equal ? std::weak_ordering::equivalent
                                           : std::weak_ordering::greater;
    const auto mirrored = c.rel == Less ? std::weak_ordering::greater
                          : c.rel == Equal ? std::weak_ordering::equivalent
                                           : std::weak_ordering::less;
    // Both directions are checked, so a comparison that favours its left side can't pass.
    EXPECT_EQ(a <=> b, expected) << c.a << " vs " << c.b;
    EXPECT_EQ(b <=> a, mirrored) << c.b << " vs " << c.a;
  }
}

TEST(VersionTest, EqualInOrderKeepsTheirOwnText) {
  const Version a = Version::parse("abc");
  const Version b = Version::parse("ABC");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.raw, "abc");
  EXPECT_EQ(b.raw, "ABC");
}

}  // namespace
}  // namespace lvkw_core::version
