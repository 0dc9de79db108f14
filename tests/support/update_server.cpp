/*
 * Builds a signed release manifest for a pretend update site and registers it, with its builds, on
 * a fake fetcher. The constructor fixes the manifest text once, and publishing signs and serves
 * that same text. Build bytes, addresses and hashes are computed from version and file name on
 * demand, so the manifest and the served builds agree.
 */
#include "tests/support/update_server.hpp"

#include <fmt/format.h>

#include "core/net/net.hpp"

namespace lvkw_test {

namespace selfupdate = lvkw_core::selfupdate;

// key_ reads signer_, so signer_ must stay declared before it: members are initialised in
// declaration order.
UpdateServer::UpdateServer(std::string version) : key_(signer_.public_hex()), version_(std::move(version)) {
  std::string files;
  for (std::string_view name : {kBinaryName, kDebName}) {
    // Doubled braces are literal ones to fmt. The comma is left out only while `files` is still
    // empty.
    files += fmt::format(R"({}{{"name":"{}","label":"Linux","bytes":{},"sha256":"{}","url":"{}"}})",
                         files.empty() ? "" : ",", name, file_body(name).size(), file_sha256(name), file_url(name));
  }
  manifest_ = fmt::format(R"({{"version":"{}","files":[{}]}})", version_, files);
}

void UpdateServer::publish(FakeFetcher& fetcher) const {
  for (std::string_view name : {kBinaryName, kDebName}) fetcher.serve(file_url(name), file_body(name));
  fetcher.serve(manifest_url(), manifest_).serve(signature_url(), signer_.sign_hex(manifest_) + "\n");
}

void UpdateServer::publish_bad_signature(FakeFetcher& fetcher) const {
  publish(fetcher);
  // Goes after publish, which serves the good signature at this same address.
  fetcher.serve(signature_url(), signer_.sign_hex(manifest_ + " ") + "\n");
}

std::string UpdateServer::manifest_url() const { return fmt::format("{}/builds.json", selfupdate::UPDATE_BASE); }
std::string UpdateServer::signature_url() const { return fmt::format("{}/builds.json.sig", selfupdate::UPDATE_BASE); }

std::string UpdateServer::file_url(std::string_view name) const {
  return fmt::format("{}/{}/{}", selfupdate::UPDATE_BASE, version_, name);
}

std::string UpdateServer::file_body(std::string_view name) const {
  return fmt::format("build {} of {}", version_, name);
}

std::string UpdateServer::file_sha256(std::string_view name) const {
  return lvkw_core::net::sha256_hex(file_body(name));
}

lvkw_app::UpdateCheck UpdateServer::check() const {
  return [this](const lvkw_core::net::Fetcher& fetcher, std::string_view current, selfupdate::InstallKind kind) {
    return selfupdate::check(fetcher, site(), current, kind);
  };
}

}  // namespace lvkw_test
