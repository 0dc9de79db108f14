#include "core/net/policy.hpp"

#include <gtest/gtest.h>

#include <map>

#include "core/net/proxy.hpp"

namespace lvkw_core::net {
namespace {

// The approved list is process-wide: every test starts and ends with it empty.
class NetPolicyTest : public ::testing::Test {
 protected:
  void SetUp() override { set_approved_hosts({}); }
  void TearDown() override { set_approved_hosts({}); }
};

TEST_F(NetPolicyTest, ValidHost) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  const std::vector<Case> cases = {
      {"  Cdn.Example.COM \t", "cdn.example.com"},
      {"\xC2\xA0" "example.org\xE3\x80\x80", "example.org"},  // Unicode white space
      {"1.2.com", "1.2.com"},                                  // numeric labels, alphabetic last
      {"a-.b-c.org", "a-.b-c.org"},                            // inner labels may end in "-"
      {std::string(249, 'a') + ".org", std::string(249, 'a') + ".org"},  // 253 bytes
      {std::string(250, 'a') + ".org", std::nullopt},
      {"example", std::nullopt},
      {"-example.org", std::nullopt},
      {"example.org-", std::nullopt},
      {".example.org", std::nullopt},
      {"example.org.", std::nullopt},
      {"a..b.org", std::nullopt},
      {"192.168.0.1", std::nullopt},
      {"1.2", std::nullopt},
      {"printer.local", std::nullopt},
      {"localhost", std::nullopt},
      {"app.localhost", std::nullopt},
      {"db.internal", std::nullopt},
      {"router.lan", std::nullopt},
      {"my_host.org", std::nullopt},
      {"b\xC3\xBC" "cher.de", std::nullopt},
      {"[::1]", std::nullopt},
      {"host.org:443", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_host(c.in), c.out) << c.in;
}

TEST_F(NetPolicyTest, ApprovedHosts) {
  EXPECT_TRUE(is_host_allowed("GitHub.COM"));
  EXPECT_FALSE(is_host_allowed("sub.github.com"));
  EXPECT_FALSE(is_host_allowed("github.com."));
  EXPECT_FALSE(is_host_allowed("mirror.example.org"));

  set_approved_hosts({"Mirror.Example.ORG", "10.0.0.1", "", " other.example.net "});
  EXPECT_TRUE(is_host_allowed("mirror.example.org"));
  EXPECT_TRUE(is_host_allowed("MIRROR.example.org"));
  EXPECT_TRUE(is_host_allowed("other.example.net"));
  EXPECT_FALSE(is_host_allowed(" mirror.example.org"));  // the asked host is not trimmed
  EXPECT_FALSE(is_host_allowed("x.mirror.example.org"));
  EXPECT_FALSE(is_host_allowed("10.0.0.1"));
  EXPECT_FALSE(is_host_allowed(""));

  // A later call replaces the list whole.
  set_approved_hosts({"other.example.net"});
  EXPECT_FALSE(is_host_allowed("mirror.example.org"));
  EXPECT_TRUE(is_host_allowed("other.example.net"));
}

TEST_F(NetPolicyTest, BuiltInListShape) {
  for (const auto host : ALLOWED_HOSTS) {
    EXPECT_EQ(valid_host(host), std::optional<std::string>(host)) << host;
  }
  EXPECT_EQ(ALLOWED_HOSTS[0], "www.reaper.fm");
  EXPECT_EQ(ALLOWED_HOSTS[11], kMakerHost);
  EXPECT_EQ(ALLOWED_HOSTS[14], kReapackRawHost);
}

TEST_F(NetPolicyTest, CheckUrl) {
  set_approved_hosts({"mirror.example.org"});
  struct Case {
    std::string in;
    std::string result;  // the serialised address, or the error message
  };
  const std::vector<Case> cases = {
      {"https://github.com/x", "https://github.com/x"},
      {"https://github.com:443/x", "https://github.com/x"},
      {"HTTPS://GitHub.COM/a/../x", "https://github.com/x"},
      {"https://\xEF\xBC\xA7ithub.com/x", "https://github.com/x"},  // full-width G is github.com
      {"https://MIRROR.example.org/i.xml", "https://mirror.example.org/i.xml"},
      {"https://github.com#@evil.example/", "https://github.com/#@evil.example/"},
      {"http://github.com/x", "host not allowed: http://github.com/x (not https)"},
      {"ftp://github.com/x", "host not allowed: ftp://github.com/x (not https)"},
      {"mailto:x", "host not allowed: mailto:x (not https)"},
      {"https://user@github.com/", "host not allowed: https://user@github.com/ (credentials/port)"},
      {"https://:pw@github.com/", "host not allowed: https://:***@github.com/ (credentials/port)"},
      {"https://u:secret@GitHub.com/x", "host not allowed: https://u:***@github.com/x (credentials/port)"},
      {"http://u:secret@github.com/x", "host not allowed: http://u:***@github.com/x (not https)"},
      {"https://github.com:8443/", "host not allowed: https://github.com:8443/ (credentials/port)"},
      {"https://github.com@evil.example/", "host not allowed: https://github.com@evil.example/ (credentials/port)"},
      {"github.com/x", "parse url: relative URL without a base"},
      {"https://github.com:99999/", "parse url: invalid port number"},
      {"https://Evil.Example/x", "host not allowed: evil.example"},
      {"https://evil.example\\@github.com/", "host not allowed: evil.example"},
      {"https://sub.github.com/", "host not allowed: sub.github.com"},
      {"https://127.0.0.1/", "host not allowed: 127.0.0.1"},
      {"https://0x7f.1/", "host not allowed: 127.0.0.1"},
      {"https://[::1]/", "host not allowed: [::1]"},
  };
  for (const auto& c : cases) {
    auto r = check_url(c.in);
    EXPECT_EQ(r ? r->href() : r.error().message(), c.result) << c.in;
  }
  EXPECT_EQ(check_url("x").error().kind(), Error::Kind::Parse);
  EXPECT_EQ(check_url("https://evil.example/").error().kind(), Error::Kind::HostNotAllowed);
}

TEST_F(NetPolicyTest, CheckProxy) {
  struct Case {
    std::string in;
    std::string error;  // "" when accepted
  };
  const std::vector<Case> cases = {
      {"", ""},
      {" \t ", ""},
      {"http://proxy.example:3128", ""},
      {" HTTP://Proxy.Example ", ""},
      {"socks://p.example:1080", ""},
      {"socks5h://user:pw@p.example", ""},
      {"https://[::1]:8443/", ""},
      {"ftp://proxy.example", "unsupported: invalid proxy URL: unsupported proxy scheme"},
      {"proxy.example:3128", "unsupported: invalid proxy URL: unsupported proxy scheme"},
      {"/just/a/path", "unsupported: invalid proxy URL: relative URL without a base"},
      {"http://", "unsupported: invalid proxy URL: empty host"},
      {"socks5:p.example", "unsupported: invalid proxy URL: missing host"},
      {"http://p.example:3128/path", "unsupported: invalid proxy URL: a proxy address has no path, query or fragment"},
      {"http://p.example?x", "unsupported: invalid proxy URL: a proxy address has no path, query or fragment"},
      {"socks5://p.example#x", "unsupported: invalid proxy URL: a proxy address has no path, query or fragment"},
      {"socks5://bad host", "unsupported: invalid proxy URL: invalid host character"},
  };
  for (const auto& c : cases) {
    auto r = check_proxy(c.in);
    EXPECT_EQ(r ? std::string() : r.error().message(), c.error) << c.in;
    if (!r) {
      EXPECT_EQ(r.error().kind(), Error::Kind::Unsupported);
    }
  }
}

TEST_F(NetPolicyTest, ProxyReasonsNeverShowThePassword) {
  for (const char* in : {"http://u:s3cret@:3128", "http://u:s3cret@p.example:99999", "ftp://u:s3cret@p.example",
                         "socks5://u:s3cret@p.example/x", "u:s3cret@p.example", "socks5://u:s3cret@bad%host"}) {
    auto r = check_proxy(in);
    ASSERT_FALSE(r.has_value()) << in;
    EXPECT_EQ(r.error().message().find("s3cret"), std::string::npos) << r.error().message();
  }
}

TEST_F(NetPolicyTest, ProxyParts) {
  struct Case {
    std::string in;
    ProxyAddress out;
  };
  const std::vector<Case> cases = {
      {"SOCKS://Us%40er:p%3Ass@Proxy.Example", {"socks5", "Us@er", "p:ss", "proxy.example", 1080}},
      {"http://p.example", {"http", "", "", "p.example", 80}},
      {"http://p.example:80", {"http", "", "", "p.example", 80}},
      {"https://p.example", {"https", "", "", "p.example", 443}},
      {"socks4a://10.1:9050", {"socks4a", "", "", "10.0.0.1", 9050}},
      {"socks5h://[0::1]:9050/", {"socks5h", "", "", "[::1]", 9050}},
      {"socks5://B\xC3\xBC" "cher.example:21", {"socks5", "", "", "xn--bcher-kva.example", 21}},
  };
  for (const auto& c : cases) {
    auto p = parse_proxy(c.in);
    ASSERT_TRUE(p.has_value()) << c.in << ": " << p.error();
    EXPECT_EQ(*p, c.out) << c.in;
  }
  EXPECT_EQ(parse_proxy("socks5h://u:p@h.example:1").value().address(), "socks5h://h.example:1");
}

TEST_F(NetPolicyTest, ProxyChoice) {
  using Env = std::map<std::string, std::string, std::less<>>;
  struct Case {
    std::string setting;
    Env env;
    std::string proxy;  // address(), or "" for direct
    std::string no_proxy;
    bool unusable;
  };
  const std::vector<Case> cases = {
      // A usable setting decides alone; the environment's exceptions do not apply.
      {"http://set.example:1", {{"ALL_PROXY", "http://env.example:2"}, {"NO_PROXY", "github.com"}},
       "http://set.example:1", "", false},
      // A setting that does not parse means no proxy at all.
      {"ftp://bad.example", {{"ALL_PROXY", "http://env.example:2"}}, "", "", true},
      {"  ", {}, "", "", false},
      {"", {{"ALL_PROXY", "not a proxy"}, {"HTTPS_PROXY", "http://a.example:1"}, {"http_proxy", "http://c.example"}},
       "http://a.example:1", "", false},
      {"", {{"all_proxy", "socks5h://s.example"}, {"HTTPS_PROXY", "http://a.example:1"}}, "socks5h://s.example:1080", "",
       false},
      {"", {{"https_proxy", " "}, {"HTTP_PROXY", "http://h.example"}}, "http://h.example:80", "", false},
      {"", {{"http_proxy", "http://p.example:3128"}, {"NO_PROXY", ""}, {"no_proxy", "localhost,.corp.example"}},
       "http://p.example:3128", "localhost,.corp.example", false},
      {"", {{"http_proxy", "http://p.example:3128"}, {"NO_PROXY", "a.example"}, {"no_proxy", "b.example"}},
       "http://p.example:3128", "a.example", false},
      {"", {{"NO_PROXY", "a.example"}}, "", "", false},
  };
  for (const auto& c : cases) {
    const EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    const ProxyChoice choice = choose_proxy(c.setting, env);
    EXPECT_EQ(choice.proxy ? choice.proxy->address() : "", c.proxy) << c.setting;
    EXPECT_EQ(choice.no_proxy, c.no_proxy) << c.setting;
    EXPECT_EQ(choice.unusable_setting.has_value(), c.unusable) << c.setting;
  }
}

TEST_F(NetPolicyTest, ProxyVariablesPassedOverAreNamed) {
  using Env = std::map<std::string, std::string, std::less<>>;
  struct Case {
    Env env;
    std::string proxy;  // address(), or "" for direct
    std::vector<IgnoredProxyVariable> ignored;
  };
  const std::vector<Case> cases = {
      {{{"HTTPS_PROXY", "proxy.example:3128"}}, "", {{"HTTPS_PROXY", "missing scheme such as http://"}}},
      // The grammar stays: a later usable variable is taken, the earlier one named.
      {{{"ALL_PROXY", "user:secret@proxy.example:3128"}, {"http_proxy", "http://h.example:8080"}},
       "http://h.example:8080",
       {{"ALL_PROXY", "missing scheme such as http://"}}},
      {{{"all_proxy", "ftp://u:secret@f.example"}, {"HTTP_PROXY", "http://p.example:3128/path"}},
       "",
       {{"all_proxy", "unsupported proxy scheme"}, {"HTTP_PROXY", "a proxy address has no path, query or fragment"}}},
      // Variables after the chosen one are not looked at; blank ones are not set.
      {{{"https_proxy", " "}, {"HTTPS_PROXY", "http://a.example:1"}, {"http_proxy", "junk"}}, "http://a.example:1", {}},
  };
  for (const auto& c : cases) {
    const EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    const ProxyChoice choice = choose_proxy("", env);
    const std::string first = c.env.begin()->second;
    EXPECT_EQ(choice.proxy ? choice.proxy->address() : "", c.proxy) << first;
    EXPECT_EQ(choice.ignored_variables, c.ignored) << first;
    for (const auto& v : choice.ignored_variables) EXPECT_EQ(v.reason.find("secret"), std::string::npos);
  }
}

}  // namespace
}  // namespace lvkw_core::net
