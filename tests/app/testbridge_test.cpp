// The interface bench's program: it drives a dispatcher that writes files, so
// only a request with the exact loopback Host and its token may reach the
// command paths; its files need the Host only. It ends cleanly when its
// standard input closes.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/util/json.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_test {
namespace {

namespace fs = std::filesystem;
using lvkw_core::util::json::Json;

// The bench as a child: its standard input a pipe we hold, its first line
// read from its standard output.
class BenchProcess {
 public:
  explicit BenchProcess(const fs::path& home) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::execl(LVKW_TESTBRIDGE, LVKW_TESTBRIDGE, "--world", "empty", "--home", home.c_str(), "--port", "0",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    first_line_ = line;
  }
  ~BenchProcess() {
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (stdin_ >= 0) ::close(stdin_);
  }

  const std::string& first_line() const { return first_line_; }

  // Closes its standard input and waits: the exit status, or -1.
  int end() {
    ::close(stdin_);
    stdin_ = -1;
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int status_ = -1;
  std::string first_line_;
};

TEST(TestBridge, RefusesAForeignHostOrAMissingTokenAndEndsCleanlyWhenItsInputCloses) {
  TempDir tmp;
  BenchProcess bench(tmp / "home");
  const Json info = Json::parse(bench.first_line(), nullptr, false);
  ASSERT_TRUE(info.is_object()) << bench.first_line();
  const int port = info.at("port").get<int>();
  const std::string token = info.at("token").get<std::string>();
  EXPECT_EQ(info.at("home").get<std::string>(), (tmp / "home").string());
  const std::string host = "127.0.0.1:" + std::to_string(port);

  struct Case {
    const char* name;
    std::string method;
    std::string path;
    std::string host;
    std::string token;  // the header; empty: none
    int status;
  };
  const Case cases[] = {
      {"test endpoint with host and token", "GET", "/__test/calls", host, token, 200},
      {"command with host and token", "POST", "/__test/invoke", host, token, 200},
      {"no token", "GET", "/__test/calls", host, "", 403},
      {"wrong token", "GET", "/__test/calls", host, token.substr(1) + "x", 403},
      {"token only in the query, outside the stream", "GET", "/__test/calls?token=" + token, host, "", 403},
      {"a page's command without a token", "POST", "/__bridge/invoke", host, "", 403},
      {"a rebinding name", "GET", "/__test/calls", "evil.example:" + std::to_string(port), token, 403},
      {"localhost instead of the address", "GET", "/__test/calls", "localhost:" + std::to_string(port), token, 403},
      {"another port", "GET", "/__test/calls", "127.0.0.1:1", token, 403},
      {"a file from a rebinding name", "GET", "/", "evil.example", "", 403},
      {"the start page", "GET", "/", host, "", 302},
      {"an unknown path", "GET", "/nothing-here.html", host, "", 404},
      {"an unknown test path", "GET", "/__test/nothing", host, token, 404},
  };
  httplib::Client client("127.0.0.1", port);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    httplib::Headers headers{{"Host", c.host}};
    if (!c.token.empty()) headers.emplace("X-Lvkw-Token", c.token);
    const auto res = c.method == "GET" ? client.Get(c.path.c_str(), headers)
                                       : client.Post(c.path.c_str(), headers, R"({"command":"app_info"})",
                                                     "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << res->body;
  }

  // The event stream takes the token as a query parameter; its first frame
  // names the channel.
  std::string first;
  client.Get(("/__bridge/stream?token=" + token).c_str(), httplib::Headers{{"Host", host}},
             [&](const char* data, std::size_t size) {
               first.append(data, size);
               return first.find("\n\n") == std::string::npos;
             });
  EXPECT_EQ(first, "event: hello\ndata: {\"channel\":\"c1\"}\n\n");

  EXPECT_EQ(bench.end(), 0);
}

}  // namespace
}  // namespace lvkw_test
