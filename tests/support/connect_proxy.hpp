// A loopback HTTP proxy that only tunnels (CONNECT), for the proxy test.
// Whatever target a client names, the tunnel goes to 127.0.0.1 on the port
// given at construction, so nothing leaves the machine. It records each
// CONNECT target and Proxy-Authorization header it saw.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/util/unique_fd.hpp"

namespace lvkw_test {

class ConnectProxy {
 public:
  explicit ConnectProxy(std::uint16_t target_port);  // listens at once; throws when it cannot
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  std::uint16_t port() const { return port_; }
  std::vector<std::string> targets() const;         // "github.com:443", ...
  std::vector<std::string> authorizations() const;  // "" where none was sent

 private:
  void accept_loop();
  void serve(int client_fd);

  std::uint16_t target_port_;
  std::uint16_t port_ = 0;
  lvkw_core::util::UniqueFd listener_;
  lvkw_core::util::UniqueFd wake_read_, wake_write_;  // closing the write end stops every loop
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> tunnels_;  // guarded by mutex_
  mutable std::mutex log_mutex_;
  std::vector<std::string> targets_, authorizations_;
};

}  // namespace lvkw_test
