// A certificate authority made at test time, and a server certificate it
// signs. Nothing is kept on disk and no key is ever in the repository.
#pragma once

#include <string>
#include <vector>

namespace lvkw_test {

struct TestCertificate {
  std::string ca_pem;    // the CA's certificate: what the client trusts
  std::string cert_pem;  // the server's certificate, signed by the CA
  std::string key_pem;   // the server's private key
};

// A fresh CA and a server certificate valid for `dns_names` and 127.0.0.1,
// both P-256, valid from an hour ago for a day. Throws on an OpenSSL failure.
TestCertificate make_test_certificate(const std::vector<std::string>& dns_names);

}  // namespace lvkw_test
