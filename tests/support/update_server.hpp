// UpdateServer: the maker's update site as a FakeFetcher serves it, for the
// tests of the update commands and of start-up.
//
//   lvkw_test::UpdateServer server;   // release 1.5.0
//   lvkw_test::AppWorld app([&](lvkw_app::Services& s) { s.check_update = server.check(); });
//   server.publish(app.fetcher());
//   auto info = app.call("app_update_check");
//
// It serves "builds.json" for one release with a build for the single-file
// Linux kind and one for the .deb kind, the manifest's signature by the
// TestSigner's key, and each build's bytes, all below selfupdate::UPDATE_BASE
// (a host of the built-in allow-list, so the check's address rules hold as
// in production). check() is Services::check_update bound to that site and
// the test key.
#pragma once

#include <string>
#include <string_view>

#include "app/services.hpp"
#include "core/selfupdate/check.hpp"
#include "tests/support/fake_fetcher.hpp"
#include "tests/support/signer.hpp"

namespace lvkw_test {

class UpdateServer {
 public:
  // The file names match InstallKind::LinuxBinary and InstallKind::LinuxDeb.
  static constexpr std::string_view kBinaryName = "lv-kestrelwarden-linux-x86_64";
  static constexpr std::string_view kDebName = "lv-kestrelwarden_1.5.0_amd64.deb";

  explicit UpdateServer(std::string version = "1.5.0");

  // Serves the manifest, its signature and both builds on `fetcher`.
  void publish(FakeFetcher& fetcher) const;
  // Serves a signature of other bytes than the manifest's, which does not verify.
  void publish_bad_signature(FakeFetcher& fetcher) const;

  const std::string& version() const { return version_; }
  std::string manifest_url() const;
  std::string signature_url() const;
  // The address and bytes of the build named `name` (kBinaryName or kDebName).
  std::string file_url(std::string_view name) const;
  std::string file_body(std::string_view name) const;
  // The lower-case SHA-256 of that build, as the manifest gives it.
  std::string file_sha256(std::string_view name) const;

  lvkw_core::selfupdate::UpdateSite site() const { return {lvkw_core::selfupdate::UPDATE_BASE, key_}; }
  // selfupdate::check against site(); the server must outlive it.
  lvkw_app::UpdateCheck check() const;

 private:
  TestSigner signer_;
  std::string key_;
  std::string version_;
  std::string manifest_;
};

}  // namespace lvkw_test
