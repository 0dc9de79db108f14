// Version::parse on every line of the input: it never fails, and the order
// over the parsed lines is total, agrees with ==, and is transitive.
#include <compare>
#include <string_view>
#include <vector>

#include "core/version.hpp"
#include "fuzz/check.hpp"

using lvkw_core::version::Version;

namespace {

constexpr std::size_t kTripleLines = 40;

int sign(std::weak_ordering o) { return o < 0 ? -1 : (o > 0 ? 1 : 0); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = lvkw_fuzz::as_text(data, size);
  std::vector<Version> versions;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    versions.push_back(Version::parse(text.substr(0, lf)));
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
  }
  const std::size_t n = versions.size();
  std::vector<int> cmp(n * n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      const std::weak_ordering o = versions[i] <=> versions[j];
      const int s = sign(o);
      cmp[i * n + j] = s;
      // Exactly one of <, ==, > holds, and == says the same as <=>.
      LVKW_FUZZ_CHECK((o < 0) + (o == 0) + (o > 0) == 1);
      LVKW_FUZZ_CHECK((versions[i] == versions[j]) == (s == 0));
      LVKW_FUZZ_CHECK(sign(lvkw_core::version::compare(versions[i], versions[j])) == s);
      if (i == j) LVKW_FUZZ_CHECK(s == 0);
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      LVKW_FUZZ_CHECK(cmp[i * n + j] == -cmp[j * n + i]);
      // Triples are cubic: the first lines suffice to find a broken chain.
      for (std::size_t k = 0; k < n && k < kTripleLines && i < kTripleLines && j < kTripleLines; ++k) {
        // a <= b and b <= c give a <= c, strictly when either step is strict.
        const int ab = cmp[i * n + j];
        const int bc = cmp[j * n + k];
        const int ac = cmp[i * n + k];
        if (ab <= 0 && bc <= 0) LVKW_FUZZ_CHECK(ac <= 0 && (ac < 0 || (ab == 0 && bc == 0)));
      }
    }
  }
  return 0;
}
