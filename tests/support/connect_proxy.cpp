#include "tests/support/connect_proxy.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "core/util/text_case.hpp"

namespace lvkw_test {
namespace {

using lvkw_core::util::UniqueFd;

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

bool send_all(int fd, const char* data, std::size_t len) {
  while (len > 0) {
    const ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

// Waits until `fd` or the wake pipe is readable; false when woken.
bool wait_readable(int fd, int wake) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
  if (::poll(fds, 2, -1) <= 0) return false;
  return fds[1].revents == 0;
}

}  // namespace

ConnectProxy::ConnectProxy(std::uint16_t target_port) : target_port_(target_port) {
  listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr = loopback(0);
  if (!listener_ || ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_.get(), 16) != 0) {
    throw std::runtime_error("connect proxy: cannot listen");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("connect proxy: pipe");
  wake_read_.reset(pipe_fds[0]);
  wake_write_.reset(pipe_fds[1]);
  acceptor_ = std::thread([this] { accept_loop(); });
}

ConnectProxy::~ConnectProxy() {
  wake_write_.reset();  // every poll sees the pipe's end
  acceptor_.join();
  std::lock_guard lock(mutex_);
  for (auto& t : tunnels_) t.join();
}

std::vector<std::string> ConnectProxy::targets() const {
  std::lock_guard lock(log_mutex_);
  return targets_;
}

std::vector<std::string> ConnectProxy::authorizations() const {
  std::lock_guard lock(log_mutex_);
  return authorizations_;
}

void ConnectProxy::accept_loop() {
  while (wait_readable(listener_.get(), wake_read_.get())) {
    const int client = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard lock(mutex_);
    tunnels_.emplace_back([this, client] { serve(client); });
  }
}

void ConnectProxy::serve(int client_fd) {
  const UniqueFd client(client_fd);
  std::string head;
  char buf[16384];
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (head.size() > 16384 || !wait_readable(client.get(), wake_read_.get())) return;
    const ssize_t n = ::recv(client.get(), buf, sizeof buf, 0);
    if (n <= 0) return;
    head.append(buf, static_cast<std::size_t>(n));
  }
  const std::size_t end = head.find("\r\n\r\n") + 4;
  const std::string leftover = head.substr(end);
  head.resize(end);

  const std::size_t line_end = head.find("\r\n");
  const std::string line = head.substr(0, line_end);
  if (!line.starts_with("CONNECT ")) {
    const std::string refusal = "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n";
    send_all(client.get(), refusal.data(), refusal.size());
    return;
  }
  const std::string target = line.substr(8, line.find(' ', 8) - 8);
  std::string authorization;
  for (std::size_t pos = line_end + 2; pos < head.size();) {
    const std::size_t next = head.find("\r\n", pos);
    const std::string header = head.substr(pos, next - pos);
    if (lvkw_core::util::text_case::starts_with_ascii_ci(header, "proxy-authorization:")) {
      authorization = header.substr(20);
      while (!authorization.empty() && authorization.front() == ' ') authorization.erase(0, 1);
    }
    pos = next + 2;
  }
  {
    std::lock_guard lock(log_mutex_);
    targets_.push_back(target);
    authorizations_.push_back(authorization);
  }

  const UniqueFd upstream(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr = loopback(target_port_);
  if (!upstream || ::connect(upstream.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const std::string refusal = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
    send_all(client.get(), refusal.data(), refusal.size());
    return;
  }
  const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
  if (!send_all(client.get(), established.data(), established.size())) return;
  if (!leftover.empty() && !send_all(upstream.get(), leftover.data(), leftover.size())) return;

  // Relay both ways until either side closes or the proxy stops.
  for (;;) {
    pollfd fds[3] = {{client.get(), POLLIN, 0}, {upstream.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
    if (::poll(fds, 3, -1) <= 0 || fds[2].revents != 0) return;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      if (!send_all(fds[1 - i].fd, buf, static_cast<std::size_t>(n))) return;
    }
  }
}

}  // namespace lvkw_test
