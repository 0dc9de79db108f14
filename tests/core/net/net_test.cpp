#include "core/net/net.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "core/util/text_case.hpp"
#include "tests/support/connect_proxy.hpp"
#include "tests/support/gate.hpp"
#include "tests/support/https_server.hpp"
#include "tests/support/test_ca.hpp"

namespace lvkw_core::net {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using lvkw_test::Gate;
using lvkw_test::LoopbackHttpsServer;

// Proxy variables of the machine running the tests must not steer the fetcher.
class NoProxyEnvironment {
 public:
  NoProxyEnvironment() {
    for (const char* name : kNames) {
      if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
      unsetenv(name);
    }
  }
  ~NoProxyEnvironment() {
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  static constexpr const char* kNames[] = {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy",
                                           "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"};
  std::vector<std::pair<std::string, std::string>> saved_;
};

std::size_t number(const httplib::Request& req) { return std::stoul(req.matches[1]); }

class FetcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_approved_hosts({});
    auto& r = server_.routes();
    r.Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
    r.Get(R"(/sized/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::string(number(req), 's'), "application/octet-stream");
    });
    r.Get(R"(/chunked/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      const std::size_t total = number(req);
      res.set_chunked_content_provider("application/octet-stream", [total](std::size_t offset, httplib::DataSink& sink) {
        const std::size_t n = std::min<std::size_t>(40000, total - offset);
        if (n > 0) sink.write(std::string(n, 'c').data(), n);
        if (offset + n == total) sink.done();
        return true;
      });
    });
    // /hop/N answers N redirects in a row (relative locations), then 200.
    r.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      const std::size_t n = number(req);
      if (n == 0) {
        res.set_content("landed", "text/plain");
      } else {
        res.status = 302;
        res.set_header("Location", "/hop/" + std::to_string(n - 1));
      }
    });
    auto redirect = [&r](const std::string& path, int status, const std::string& location) {
      r.Get(path, [status, location](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        if (!location.empty()) res.set_header("Location", location);
      });
    };
    redirect("/to-http", 301, "http://github.com/x");
    redirect("/to-offlist", 302, "https://evil.example/x");
    redirect("/to-raw", 307, "https://RAW.githubusercontent.com/ok#frag");
    redirect("/to-backslash-trick", 302, "https://evil.example\\@github.com/ok");
    redirect("/not-modified", 304, "");
    redirect("/no-location", 302, "");
    redirect("/unparseable", 302, "https://[::1/");
    redirect("/control-in-location", 302, "/ok\x7F");
    r.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("not here", "text/plain");
    });
    r.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    // Headers and one byte, then nothing until the test ends.
    r.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [this](std::size_t, httplib::DataSink& sink) {
        sink.write("x", 1);
        release_->wait_for(10s);
        sink.done();
        return true;
      });
    });
    // One byte every 300 ms, ten times: the whole takes 3 s, but it is never
    // idle for anywhere near 2 s, even on a loaded machine.
    r.Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
        std::this_thread::sleep_for(300ms);
        sink.write("t", 1);
        if (offset + 1 == 10) sink.done();
        return true;
      });
    });
    // A byte every 50 ms until the client goes away (or the test ends).
    r.Get("/endless", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [this](std::size_t, httplib::DataSink& sink) {
        while (!release_->is_open()) {
          if (!sink.write("e", 1)) {
            client_gone_->open();
            return false;
          }
          std::this_thread::sleep_for(50ms);
        }
        sink.done();
        return true;
      });
    });
    server_.start();
  }

  void TearDown() override {
    release_->open();
    server_.stop();
    set_approved_hosts({});
  }

  HttpFetcher fetcher(std::chrono::milliseconds stall = HttpFetcher::kStallLimit, std::string_view proxy = "") const {
    return HttpFetcher(build_agent_with(proxy, 10, 60).with_loopback(server_.route()), stall);
  }

  static std::string outcome(const Result<std::string>& r) { return r ? "ok: " + *r : r.error().message(); }

  NoProxyEnvironment no_proxy_env_;
  LoopbackHttpsServer server_;
  std::shared_ptr<Gate> release_ = std::make_shared<Gate>();
  std::shared_ptr<Gate> client_gone_ = std::make_shared<Gate>();
};

TEST_F(FetcherTest, AgentSettings) {
  EXPECT_EQ(user_agent(), "LV-Kestrelwarden/1.4.4");
  const auto catalog = HttpFetcher::for_catalog("").agent().settings();
  EXPECT_EQ(catalog.connect_timeout, 10s);
  EXPECT_EQ(catalog.overall_timeout, 60s);
  EXPECT_FALSE(catalog.loopback.has_value());
  const auto download = HttpFetcher::with_proxy("http://p.example:3128").agent().settings();
  EXPECT_EQ(download.connect_timeout, 20s);
  EXPECT_EQ(download.overall_timeout, 600s);
  ASSERT_TRUE(download.proxy.proxy.has_value());
  EXPECT_EQ(download.proxy.proxy->address(), "http://p.example:3128");
  // A setting that does not parse: direct, whatever the environment says.
  setenv("HTTPS_PROXY", "http://env.example:1", 1);
  const auto bad = build_agent_with("ftp://u:pw@bad.example", 10, 60).settings();
  EXPECT_FALSE(bad.proxy.proxy.has_value());
  EXPECT_TRUE(bad.proxy.unusable_setting.has_value());
  EXPECT_TRUE(build_agent_with("", 10, 60).settings().proxy.proxy.has_value());
  unsetenv("HTTPS_PROXY");
}

TEST_F(FetcherTest, ProxyVariablePassedOverIsSaidOnce) {
  setenv("HTTPS_PROXY", "proxy.example:3128", 1);
  setenv("http_proxy", "ftp://user:secret@f.example", 1);
  testing::internal::CaptureStderr();
  const auto first = build_agent_with("", 10, 60).settings();
  const auto second = build_agent_with("", 10, 60).settings();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(first.proxy.proxy.has_value());
  EXPECT_EQ(second.proxy.ignored_variables.size(), 2u);
  EXPECT_EQ(said,
            "lvkw: ignoring the environment variable HTTPS_PROXY (invalid proxy URL: missing scheme such as http://)\n"
            "lvkw: ignoring the environment variable http_proxy (invalid proxy URL: unsupported proxy scheme)\n");
}

TEST_F(FetcherTest, GetAndRequestShape) {
  EXPECT_EQ(outcome(fetcher().get("https://GitHub.com:443/ok", 100)), "ok: hello");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/ok");
  EXPECT_EQ(requests[0].host, "github.com");
  EXPECT_EQ(requests[0].user_agent, "LV-Kestrelwarden/1.4.4");
}

TEST_F(FetcherTest, Redirects) {
  struct Case {
    std::string url, outcome;
  };
  const std::vector<Case> cases = {
      {"https://github.com/hop/1", "ok: landed"},
      {"https://github.com/hop/8", "ok: landed"},
      {"https://github.com/hop/9", "https://github.com/hop/9: too many redirects"},
      {"https://GITHUB.com:443/hop/12", "https://GITHUB.com:443/hop/12: too many redirects"},  // as passed in
      {"https://github.com/to-raw", "ok: hello"},
      {"https://github.com/to-http", "host not allowed: http://github.com/x (not https)"},
      {"https://github.com/to-offlist", "host not allowed: evil.example"},
      {"https://github.com/to-backslash-trick", "host not allowed: evil.example"},
      {"https://github.com/not-modified", "https://github.com/not-modified: redirect without location"},
      {"https://github.com/no-location", "https://github.com/no-location: redirect without location"},
      {"https://github.com/control-in-location", "https://github.com/control-in-location: redirect without location"},
      {"https://github.com/unparseable", "parse redirect: invalid IPv6 address"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(fetcher().get(c.url, 1000)), c.outcome) << c.url;

  // The redirect to another built-in host went there (the Host header says so).
  bool saw_raw = false;
  for (const auto& r : server_.requests()) saw_raw |= r.host == "raw.githubusercontent.com" && r.path == "/ok";
  EXPECT_TRUE(saw_raw);
  auto err = fetcher().get("https://github.com/hop/9", 1000);
  EXPECT_EQ(err.error().kind(), Error::Kind::Other);
  EXPECT_EQ(fetcher().get("https://github.com/unparseable", 1000).error().kind(), Error::Kind::Parse);
}

TEST_F(FetcherTest, StatusAndGate) {
  struct Case {
    std::string url, outcome;
    Error::Kind kind;
  };
  // A bad status is a network failure like a refused connection.
  const std::vector<Case> cases = {
      {"https://github.com/missing", "network: https://github.com/missing: HTTP 404", Error::Kind::Network},
      {"https://github.com/empty", "network: https://github.com/empty: HTTP 204", Error::Kind::Network},
      {"http://github.com/ok", "host not allowed: http://github.com/ok (not https)", Error::Kind::HostNotAllowed},
      {"https://mirror.example.org/ok", "host not allowed: mirror.example.org", Error::Kind::HostNotAllowed},
      {"not an address", "parse url: relative URL without a base", Error::Kind::Parse},
  };
  for (const auto& c : cases) {
    const auto got = fetcher().get(c.url, 1000);
    EXPECT_EQ(outcome(got), c.outcome) << c.url;
    if (!got) EXPECT_EQ(got.error().kind(), c.kind) << c.url;
  }
  // A refused address is never contacted.
  EXPECT_EQ(server_.requests().size(), 2u);
}

TEST_F(FetcherTest, ByteLimit) {
  struct Case {
    std::string path;
    std::uint64_t limit;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"/sized/100", 100, true},     {"/sized/100", 99, false},       {"/chunked/100", 100, true},
      {"/chunked/100", 99, false},   {"/chunked/300000", 300000, true}, {"/chunked/300000", 299999, false},
      {"/sized/0", 0, true},         {"/sized/1", 0, false},
  };
  for (const auto& c : cases) {
    const std::string url = "https://github.com" + c.path;
    for (const bool watched : {false, true}) {
      std::atomic<bool> cancel{false};
      auto r = watched ? fetcher().get_watched(url, c.limit, cancel) : fetcher().get(url, c.limit);
      if (c.ok) {
        ASSERT_TRUE(r.has_value()) << url << ": " << r.error().message();
        EXPECT_EQ(r->size(), c.limit);
      } else {
        ASSERT_FALSE(r.has_value()) << url;
        EXPECT_EQ(r.error().kind(), Error::Kind::Network);
        EXPECT_EQ(r.error().message(),
                  "network: " + url + ": the response body is larger than request limit: " + std::to_string(c.limit));
      }
    }
  }
}

TEST_F(FetcherTest, TlsIsVerified) {
  // A server certificate from a CA the client does not trust.
  auto other = build_agent_with("", 10, 60).with_loopback({server_.port(), lvkw_test::make_test_certificate({}).ca_pem});
  auto r = HttpFetcher(other, HttpFetcher::kStallLimit).get("https://github.com/ok", 100);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), Error::Kind::Network);
  EXPECT_TRUE(r.error().message().starts_with("network: https://github.com/ok: ")) << r.error().message();

  // A name the certificate does not cover, though the host is approved.
  set_approved_hosts({"mirror.example.org"});
  r = fetcher().get("https://mirror.example.org/ok", 100);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), Error::Kind::Network);
}

TEST_F(FetcherTest, WatchedSuccessAndErrors) {
  std::atomic<bool> cancel{false};
  auto r = fetcher().get_watched("https://github.com/chunked/200000", 1 << 20, cancel);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->size(), 200000u);
  EXPECT_EQ(outcome(fetcher().get_watched("https://github.com/missing", 100, cancel)),
            "network: https://github.com/missing: HTTP 404");
  // Data every 300 ms never trips a 2 s stall limit, though the whole takes longer.
  EXPECT_EQ(outcome(fetcher(2000ms).get_watched("https://github.com/trickle", 100, cancel)), "ok: tttttttttt");
}

TEST_F(FetcherTest, WatchedStall) {
  std::atomic<bool> cancel{false};
  const auto start = Clock::now();
  auto r = fetcher(1000ms).get_watched("https://github.com/stall", 100, cancel);
  const auto took = Clock::now() - start;
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), Error::Kind::Network);
  EXPECT_EQ(r.error().message(), "network: https://github.com/stall: no data for 1 s");
  EXPECT_GE(took, 1000ms);
  // Well before the server would end the body (10 s); generous for a loaded machine.
  EXPECT_LT(took, 6s);
}

TEST_F(FetcherTest, WatchedCancelStopsTheTransfer) {
  std::atomic<bool> cancel{false};
  Clock::time_point cancelled_at;
  std::thread canceller([&] {
    std::this_thread::sleep_for(300ms);
    cancelled_at = Clock::now();
    cancel = true;
  });
  auto r = fetcher().get_watched("https://github.com/endless", 1 << 20, cancel);
  const auto returned_at = Clock::now();
  canceller.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), Error::Kind::Cancelled);
  EXPECT_EQ(r.error().message(), "cancelled: cancelled");
  // The first poll or two after the cancel (250 ms each), measured from the
  // cancel itself so that a slow start on a loaded machine does not count.
  EXPECT_LT(returned_at - cancelled_at, 1500ms);
  // The abandoned worker hangs up instead of downloading on.
  EXPECT_TRUE(client_gone_->wait_for(10s));
}

TEST_F(FetcherTest, ThroughAConnectProxy) {
  lvkw_test::ConnectProxy proxy(server_.port());
  const std::string setting = "http://user:p%40ss@127.0.0.1:" + std::to_string(proxy.port());
  // No loopback port: the proxy alone carries the connection.
  HttpFetcher f(build_agent_with(setting, 10, 60).with_loopback({0, server_.ca_pem()}), HttpFetcher::kStallLimit);
  EXPECT_EQ(outcome(f.get("https://github.com/ok", 100)), "ok: hello");
  EXPECT_EQ(proxy.targets(), std::vector<std::string>{"github.com:443"});
  EXPECT_EQ(proxy.authorizations(), std::vector<std::string>{"Basic dXNlcjpwQHNz"});  // user:p@ss
}

TEST(VerifiedTest, Digests) {
  const std::string empty_digest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  EXPECT_EQ(sha256_hex(""), empty_digest);
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  struct Case {
    std::optional<std::string> expected;
    bool ok;
  };
  const std::vector<Case> cases = {
      {std::nullopt, true},
      {abc, true},
      {"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", true},
      {" " + abc, false},
      {"", false},
      {empty_digest, false},
      {"DEADBEEF", false},
  };
  for (const auto& c : cases) {
    auto r = verified("https://github.com/f.zip", "abc", c.expected);
    ASSERT_EQ(r.has_value(), c.ok) << c.expected.value_or("(none)");
    if (c.ok) {
      EXPECT_EQ(r->bytes, "abc");
      EXPECT_EQ(r->sha256, abc);
    } else {
      EXPECT_EQ(r.error().kind(), Error::Kind::Checksum);
      EXPECT_EQ(r.error().text(), "https://github.com/f.zip");
      EXPECT_EQ(r.error().expected(), util::text_case::ascii_lower(*c.expected));
      EXPECT_EQ(r.error().got(), abc);
    }
  }
}

}  // namespace
}  // namespace lvkw_core::net
