// The one version type. Version texts follow no common scheme (REAPER's
// "7.0rc3", index versions, release tags like "V1.2.3", script headers), so
// parse() accepts any text, never fails, and reduces it to number and text
// segments with one total order.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lvkw_core::version {

struct Num {
  std::uint64_t value;
  friend bool operator==(const Num&, const Num&) = default;
};
struct Text {
  std::string value;  // lower-case ASCII letters
  friend bool operator==(const Text&, const Text&) = default;
};
using Seg = std::variant<Num, Text>;

struct Version {
  std::string raw;                  // display text: trimmed, leading "v" before a digit dropped
  std::vector<Seg> segs;            // in input order
  std::vector<std::uint64_t> nums;  // the leading run of number segments

  static Version parse(std::string_view text);

  // The order looks at segs only: "1.0" == "1.0.0" although their raw texts
  // differ. Compare raw where the text itself must match.
  friend std::weak_ordering operator<=>(const Version& a, const Version& b);
  friend bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }
};

std::weak_ordering compare(const Version& a, const Version& b);

}  // namespace lvkw_core::version
