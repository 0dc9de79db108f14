// A loopback HTTPS server for fetcher tests: cpp-httplib with OpenSSL on
// 127.0.0.1 and a port the system picks, with a certificate from a test CA
// made at start-up. The fetcher reaches it through route(), which sends every
// connection here while the addresses keep their production shape
// ("https://github.com/x") and TLS verification stays on.
//
// Usage: add handlers with routes(), then start(). Handlers that block must
// return before the server is destroyed (release their gates first).
#pragma once

#include <httplib.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/net/net.hpp"

namespace lvkw_test {

class LoopbackHttpsServer {
 public:
  struct Request {
    std::string method;
    std::string path;
    std::string host;        // the Host header
    std::string user_agent;  // the User-Agent header
  };

  // The certificate names every built-in host of the policy.
  LoopbackHttpsServer();
  explicit LoopbackHttpsServer(std::vector<std::string> dns_names);
  ~LoopbackHttpsServer();
  LoopbackHttpsServer(const LoopbackHttpsServer&) = delete;
  LoopbackHttpsServer& operator=(const LoopbackHttpsServer&) = delete;

  // Where handlers are added (before start()).
  httplib::Server& routes() { return *server_; }

  // Binds and serves on a thread of its own. Throws when it cannot bind.
  void start();
  // Stops serving and joins the thread; also done by the destructor.
  void stop();

  std::uint16_t port() const { return port_; }
  const std::string& ca_pem() const { return ca_pem_; }
  lvkw_core::net::LoopbackRoute route() const { return {port_, ca_pem_}; }

  // The requests received so far, in order.
  std::vector<Request> requests() const;

 private:
  std::string ca_pem_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
};

}  // namespace lvkw_test
