#include "tests/support/https_server.hpp"

#include <openssl/pem.h>

#include <csignal>

#include <chrono>
#include <stdexcept>

#include "tests/support/test_ca.hpp"

namespace lvkw_test {
namespace {

std::vector<std::string> builtin_hosts() {
  std::vector<std::string> names;
  for (const auto host : lvkw_core::net::ALLOWED_HOSTS) names.emplace_back(host);
  return names;
}

template <class T>
T* read_pem(const std::string& pem, T* (*reader)(BIO*, T**, pem_password_cb*, void*)) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  T* out = reader(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!out) throw std::runtime_error("loopback server: unreadable PEM");
  return out;
}

}  // namespace

LoopbackHttpsServer::LoopbackHttpsServer() : LoopbackHttpsServer(builtin_hosts()) {}

LoopbackHttpsServer::LoopbackHttpsServer(std::vector<std::string> dns_names) {
  // A client that hangs up must not end the test program through SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  const TestCertificate cert = make_test_certificate(dns_names);
  ca_pem_ = cert.ca_pem;
  X509* x509 = read_pem<X509>(cert.cert_pem, PEM_read_bio_X509);
  EVP_PKEY* key = read_pem<EVP_PKEY>(cert.key_pem, PEM_read_bio_PrivateKey);
  // The server context takes its own references.
  server_ = std::make_unique<httplib::SSLServer>(x509, key);
  X509_free(x509);
  EVP_PKEY_free(key);
  if (!server_->is_valid()) throw std::runtime_error("loopback server: TLS set-up failed");
  server_->set_keep_alive_timeout(1);
  // Logged before the handler runs, so a client that has its answer finds
  // its request in the log.
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    std::lock_guard lock(mutex_);
    requests_.push_back({req.method, req.path, req.get_header_value("Host"), req.get_header_value("User-Agent")});
    return httplib::Server::HandlerResponse::Unhandled;
  });
}

LoopbackHttpsServer::~LoopbackHttpsServer() { stop(); }

void LoopbackHttpsServer::start() {
  const int port = server_->bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("loopback server: cannot bind");
  port_ = static_cast<std::uint16_t>(port);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() before the server runs would leave listen waiting for ever.
  for (int i = 0; i < 5000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void LoopbackHttpsServer::stop() {
  if (!thread_.joinable()) return;
  server_->stop();
  thread_.join();
}

std::vector<LoopbackHttpsServer::Request> LoopbackHttpsServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace lvkw_test
