#include "app/commands/https_link.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace lvkw_app {
namespace {

TEST(HttpsLinkTest, OpensOnlyPlainHttpsAddresses) {
  struct Row {
    std::string text;
    std::optional<std::string> want;
  };
  const std::vector<Row> rows = {
      {"https://x.org/a", "https://x.org/a"},
      {"HTTPS://X.org/a", "https://x.org/a"},  // scheme and host lower-cased
      {"https://x.org", "https://x.org/"},
      {"https://x.org:8443/a?q=1#f", "https://x.org:8443/a?q=1#f"},
      {"https://b\xC3\xBC" "cher.example/", "https://xn--bcher-kva.example/"},
      // White space and control characters anywhere, never trimmed first.
      {" https://x.org", std::nullopt},
      {"https://x.org ", std::nullopt},
      {"https://x.org/\t", std::nullopt},
      {"https://x.org/a\nb", std::nullopt},
      {std::string("https://x.org/\0", 15), std::nullopt},
      {"https://x.org/\x7F", std::nullopt},
      {"https://x.org/a\xC2\xA0" "b", std::nullopt},     // U+00A0
      {"https://x.org/\xC2\x85", std::nullopt},           // U+0085
      {"https://x.org/\xC2\x9F", std::nullopt},           // U+009F, a control without White_Space
      {"https://x.org/\xE3\x80\x80", std::nullopt},       // U+3000
      {"https://x.org/\xE2\x80\xA8", std::nullopt},       // U+2028
      // Not parsed, not https, no host, credentials.
      {"x", std::nullopt},
      {"", std::nullopt},
      {"https://", std::nullopt},
      {"http://x.org", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"https:x.org", "https://x.org/"},  // the parser reads a special scheme's missing slashes
      {"https://u@x.org", std::nullopt},
      {"https://:p@x.org", std::nullopt},
      {"https://u:p@x.org", std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(https_link(row.text), row.want) << row.text;
  }
}

}  // namespace
}  // namespace lvkw_app
