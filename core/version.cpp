/*
 * Cuts a version text into number and text segments and orders two versions segment by segment.
 * Parsing fills the segment list in one left-to-right scan, then copies its leading numbers into
 * nums. The comparison reads segs alone, and both the operator here and the equality in the header
 * rest on it, so a change there changes all of them.
 */
#include "core/version.hpp"

#include <algorithm>
#include <limits>

#include "core/util/text_case.hpp"
#include "core/util/utf8.hpp"

namespace lvkw_core::version {
namespace {

using util::text_case::ascii_lower;
using util::text_case::is_ascii_alpha;
using util::text_case::is_ascii_digit;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Expects ASCII digits only. A number too large for 64 bits becomes kMax instead of wrapping to a
// small one, so two such numbers compare equal.
std::uint64_t saturating_value(std::string_view digits) {
  std::uint64_t v = 0;
  for (char c : digits) {
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, since v * 10 + d fits exactly when v is at most this
    // quotient.
    if (v > (kMax - d) / 10) return kMax;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace

Version Version::parse(std::string_view text) {
  Version v;
  std::string_view s = util::utf8::trim(text);
  // "v1.2" becomes "1.2", while "beta" or a lone "v" stays whole and yields a text segment.
  if (s.size() >= 2 && (s[0] == 'v' || s[0] == 'V') && is_ascii_digit(s[1])) s.remove_prefix(1);
  v.raw = std::string(s);

  // Runs of ASCII digits or ASCII letters; everything else (including every
  // byte of a non-ASCII character) separates. Counting them first sizes the
  // list once: catalogs parse thousands of versions.
  std::size_t runs = 0;
  for (std::size_t k = 0; k < s.size(); ++k) {
    const bool digit = is_ascii_digit(s[k]);
    if (!digit && !is_ascii_alpha(s[k])) continue;
    // A run starts where the byte before is of another kind, so "7.0rc3" counts four: 7, 0, rc, 3.
    if (k == 0 || (digit ? !is_ascii_digit(s[k - 1]) : !is_ascii_alpha(s[k - 1]))) ++runs;
  }
  v.segs.reserve(runs);
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (is_ascii_digit(c)) {
      const std::size_t start = i;
      while (i < s.size() && is_ascii_digit(s[i])) ++i;
      v.segs.emplace_back(Num{saturating_value(s.substr(start, i - start))});
    } else if (is_ascii_alpha(c)) {
      std::string letters;
      while (i < s.size() && is_ascii_alpha(s[i])) letters.push_back(ascii_lower(s[i++]));
      v.segs.emplace_back(Text{std::move(letters)});
    } else {
      ++i;
    }
  }
  v.nums.reserve(v.segs.size());
  for (const Seg& seg : v.segs) {
    // Stops at the first text: "7.0rc3" gives 7 and 0, without the 3.
    if (!std::holds_alternative<Num>(seg)) break;
    v.nums.push_back(std::get<Num>(seg).value);
  }
  return v;
}

std::weak_ordering compare(const Version& a, const Version& b) {
  const std::size_t n = std::max(a.segs.size(), b.segs.size());
  for (std::size_t i = 0; i < n; ++i) {
    const Seg* x = i < a.segs.size() ? &a.segs[i] : nullptr;
    const Seg* y = i < b.segs.size() ? &b.segs[i] : nullptr;
    std::weak_ordering r = std::weak_ordering::equivalent;
    if (x && y) {
      const Num* xn = std::get_if<Num>(x);
      const Num* yn = std::get_if<Num>(y);
      if (xn && yn) {
        r = std::weak_ordering(xn->value <=> yn->value);
      } else if (!xn && !yn) {
        r = std::weak_ordering(std::get<Text>(*x).value.compare(std::get<Text>(*y).value) <=> 0);
      } else {
        // At the same position a number outranks text, so "1.1" is above "1.rc".
        r = xn ? std::weak_ordering::greater : std::weak_ordering::less;
      }
    } else if (x) {
      // A missing number counts as 0; an extra text segment makes its side smaller.
      if (const Num* xn = std::get_if<Num>(x)) {
        r = xn->value == 0 ? std::weak_ordering::equivalent : std::weak_ordering::greater;
      } else {
        r = std::weak_ordering::less;
      }
    } else {
      if (const Num* yn = std::get_if<Num>(y)) {
        r = yn->value == 0 ? std::weak_ordering::equivalent : std::weak_ordering::less;
      } else {
        r = std::weak_ordering::greater;
      }
    }
    // Equivalent segments decide nothing: "1.0.1" against "1" passes the 0 and is greater by its
    // last 1.
    if (r != 0) return r;
  }
  return std::weak_ordering::equivalent;
}

std::weak_ordering operator<=>(const Version& a, const Version& b) { return compare(a, b); }

}  // namespace lvkw_core::version
