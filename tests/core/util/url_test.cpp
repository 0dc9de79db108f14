#include "core/util/url.hpp"

#include <gtest/gtest.h>

namespace lvkw_core::util::url {
namespace {

struct Row {
  std::string input;
  std::string base;  // "" for none
  std::string href;  // "" when parsing must fail
};

std::string parse_to_href(const Row& r) {
  std::optional<Url> base;
  if (!r.base.empty()) {
    auto b = parse(r.base);
    if (!b) return "bad base: " + b.error().reason;
    base = *b;
  }
  auto u = parse(r.input, base ? &*base : nullptr);
  return u ? u->href() : "";
}

TEST(UrlTest, AbsoluteAddresses) {
  const std::vector<Row> rows = {
      {"https://github.com/x", "", "https://github.com/x"},
      {"HTTPS://GitHub.COM:443/a/../b/./c", "", "https://github.com/b/c"},
      {"https://github.com:0443", "", "https://github.com/"},
      {"https://github.com:8443/", "", "https://github.com:8443/"},
      {"http://example.com:80/", "", "http://example.com/"},
      {"ws://example.com:443/", "", "ws://example.com:443/"},
      {"  \t https://exa\nmple.com/p a\th\r  ", "", "https://example.com/p%20ah"},
      {"https:github.com", "", "https://github.com/"},
      {"https:\\\\github.com\\a\\b", "", "https://github.com/a/b"},
      {"https://github.com/%2e%2E/a/.%2e/b", "", "https://github.com/b"},
      {"https://github.com/a?b c'd#e f`g", "", "https://github.com/a?b%20c%27d#e%20f%60g"},
      {"https://github.com/caf\xC3\xA9", "", "https://github.com/caf%C3%A9"},
      {"https://github.com/\xFF", "", "https://github.com/%EF%BF%BD"},
      {"https://user:pa ss@github.com/", "", "https://user:pa%20ss@github.com/"},
      {"https://a@b@github.com/", "", "https://a%40b@github.com/"},
      {"https://:@github.com/", "", "https://github.com/"},
      // international names and numbers
      {"https://B\xC3\xBC" "cher.example/", "", "https://xn--bcher-kva.example/"},
      {"https://xn--bcher-kva.EXAMPLE/", "", "https://xn--bcher-kva.example/"},
      {"https://\xEF\xBC\xA7itHub.com/", "", "https://github.com/"},  // full-width G
      {"https://fa\xC3\x9F.example/", "", "https://xn--fa-hia.example/"},  // non-transitional: sharp s kept
      {"https://-a-.example/", "", "https://-a-.example/"},  // CheckHyphens off
      {"https://a..b/", "", "https://a..b/"},
      {"https://0x7f.1/", "", "https://127.0.0.1/"},
      {"https://2130706433/", "", "https://127.0.0.1/"},
      {"https://0177.0.0.1./", "", "https://127.0.0.1/"},
      {"https://%31%32%37.0.0.1/", "", "https://127.0.0.1/"},
      {"https://[0:0:0:0:0:ffff:7f00:1]/", "", "https://[::ffff:7f00:1]/"},
      {"https://[::ffff:127.0.0.1]/", "", "https://[::ffff:7f00:1]/"},
      {"https://[1:0:0:2:0:0:0:3]/", "", "https://[1:0:0:2::3]/"},
      {"https://[2001:DB8::1]:443/", "", "https://[2001:db8::1]/"},
      // non-special schemes
      {"mailto:x@y.example", "", "mailto:x@y.example"},
      {"ftp://github.com/x", "", "ftp://github.com/x"},
      {"socks5://User:Pw@Proxy.Example:1080", "", "socks5://User:Pw@Proxy.Example:1080"},
      {"foo://h/a/../b", "", "foo://h/b"},
      {"foo:/.//p", "", "foo:/.//p"},
      {"foo://", "", "foo://"},
      {"file:///home/u/a.txt", "", "file:///home/u/a.txt"},
      {"file://localhost/etc", "", "file:///etc"},
      {"file:c:\\x", "", "file:///c:/x"},
      // failures
      {"", "", ""},
      {"github.com/x", "", ""},
      {"https://", "", ""},
      {"https://user@/x", "", ""},
      {"https://github.com:65536/", "", ""},
      {"https://github.com:12a/", "", ""},
      {"https://exa mple.com/", "", ""},
      {"https://exa%20mple.com/", "", ""},
      {"https://ex<ample.com/", "", ""},
      {"https://256.0.0.1/", "", ""},
      {"https://1.2.3.4.5/", "", ""},
      {"https://0x100000000/", "", ""},
      {"https://[::1/", "", ""},
      {"https://[1:2:3:4:5:6:7:8:9]/", "", ""},
      {"https://[::1.2.3]/", "", ""},
      {"https://xn--/", "", ""},
      {"https://\xE2\x80\x8D.example/", "", ""},  // a lone joiner fails CheckJoiners
      {"foo://ho st/", "", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(parse_to_href(r), r.href) << r.input;
}

TEST(UrlTest, ReferencesAgainstABase) {
  const std::string base = "https://github.com/a/b/c?q#f";
  const std::vector<Row> rows = {
      {"d", base, "https://github.com/a/b/d"},
      {"../d", base, "https://github.com/a/d"},
      {"../../../../d", base, "https://github.com/d"},
      {"/d", base, "https://github.com/d"},
      {"\\d", base, "https://github.com/d"},
      {"//raw.githubusercontent.com/x", base, "https://raw.githubusercontent.com/x"},
      {"\\\\evil.example/x", base, "https://evil.example/x"},
      {"?z", base, "https://github.com/a/b/c?z"},
      {"#g", base, "https://github.com/a/b/c?q#g"},
      {"", base, "https://github.com/a/b/c?q"},
      {".", base, "https://github.com/a/b/"},
      {"https:d", base, "https://github.com/a/b/d"},
      {"http:d", base, "http://d/"},
      {"HTTP://Example.com/", base, "http://example.com/"},
      {"mailto:x", base, "mailto:x"},
      {"#x", "mailto:y", "mailto:y#x"},
      {"z", "mailto:y", ""},
      {"b/../c", "foo://h/a/x", "foo://h/a/c"},
      {"file.txt", "file:///c:/dir/", "file:///c:/dir/file.txt"},
      {"/x", "file:///c:/dir/", "file:///c:/x"},
  };
  for (const auto& r : rows) EXPECT_EQ(parse_to_href(r), r.href) << r.input << " against " << r.base;
}

// The host that a policy check sees must be the host the client contacts:
// these spellings try to make the two differ.
TEST(UrlTest, TricksDoNotMoveTheHost) {
  struct Case {
    std::string input, host, wire;
  };
  const std::vector<Case> cases = {
      {"https://evil.example\\@github.com/", "evil.example", "https://evil.example/@github.com/"},
      {"https://github.com@evil.example/", "evil.example", "https://github.com@evil.example/"},
      {"https://github.com:x@evil.example/", "evil.example", "https://github.com:x@evil.example/"},
      {"https://github.com#@evil.example/", "github.com", "https://github.com/"},
      {"https://github.com?@evil.example/", "github.com", "https://github.com/?@evil.example/"},
      {"https://github.com%2F@evil.example/", "evil.example", "https://github.com%2F@evil.example/"},
      {"https://evil.example%2Fgithub.com/", "", ""},  // an escaped "/" in a host is refused
      {"https://evil.example%23.github.com/", "", ""},
      {"https://git\thub.com/", "github.com", "https://github.com/"},
      {std::string("https://github.com\0.evil.example/", 33), "", ""},
  };
  for (const auto& c : cases) {
    auto u = parse(c.input);
    if (c.host.empty()) {
      EXPECT_FALSE(u.has_value()) << c.input;
      continue;
    }
    ASSERT_TRUE(u.has_value()) << c.input << ": " << u.error().reason;
    EXPECT_EQ(u->host_text(), c.host) << c.input;
    EXPECT_EQ(u->href_without_fragment(), c.wire) << c.input;
    // The wire form reads back to the same address.
    auto again = parse(u->href());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *u) << c.input;
  }
}

TEST(UrlTest, Parts) {
  auto u = parse("https://us%65r:p%40ss@GitHub.com:8443/a/b%2Fc?x=1#frag");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->username, "us%65r");
  EXPECT_EQ(u->password, "p%40ss");
  ASSERT_TRUE(u->host.has_value());
  EXPECT_EQ(u->host->kind, HostKind::Domain);
  EXPECT_EQ(u->host_text(), "github.com");
  EXPECT_EQ(u->port, std::optional<std::uint16_t>(8443));
  EXPECT_EQ(u->path, (std::vector<std::string>{"a", "b%2Fc"}));
  EXPECT_EQ(u->query, std::optional<std::string>("x=1"));
  EXPECT_EQ(u->fragment, std::optional<std::string>("frag"));
  EXPECT_EQ(percent_decode(u->password), "p@ss");

  auto m = parse("mailto:someone@example.com?subject=hi");
  ASSERT_TRUE(m.has_value());
  EXPECT_TRUE(m->opaque_path);
  EXPECT_FALSE(m->host.has_value());
  EXPECT_EQ(m->path_text(), "someone@example.com");
  EXPECT_EQ(m->host_text(), "");

  auto v6 = parse("https://[::1]/");
  ASSERT_TRUE(v6.has_value());
  EXPECT_EQ(v6->host->kind, HostKind::Ipv6);
  EXPECT_EQ(v6->host_text(), "[::1]");
}

TEST(UrlTest, MessagesNeverRepeatTheInput) {
  for (const char* input : {"https://user:secret@/x", "https://u:secret@h:99999/", "secret"}) {
    auto u = parse(input);
    ASSERT_FALSE(u.has_value()) << input;
    EXPECT_EQ(u.error().reason.find("secret"), std::string::npos) << u.error().reason;
  }
  EXPECT_EQ(parse("x").error().reason, "relative URL without a base");
  EXPECT_EQ(parse("https://h:99999/").error().reason, "invalid port number");
}

TEST(UrlTest, PercentEncoding) {
  EXPECT_EQ(percent_encode("a b/c@d", EncodeSet::Userinfo), "a%20b%2Fc%40d");
  EXPECT_EQ(percent_encode("a+b&c", EncodeSet::Component), "a%2Bb%26c");
  EXPECT_EQ(percent_encode("\x7F\xC3\xA9", EncodeSet::C0Control), "%7F%C3%A9");
  EXPECT_EQ(percent_decode("%41%4a%zz%4"), "AJ%zz%4");
}

}  // namespace
}  // namespace lvkw_core::util::url
