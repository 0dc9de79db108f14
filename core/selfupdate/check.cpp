#include "core/selfupdate/check.hpp"

#include <fmt/format.h>

#include "core/selfupdate/signature.hpp"
#include "core/util/utf8.hpp"
#include "core/version.hpp"

namespace lvkw_core::selfupdate {

namespace {

Error not_acceptable(const ManifestFile& file) {
  return Error::unsupported(fmt::format("manifest entry for {} is not acceptable", file.name));
}

}  // namespace

Result<UpdateInfo> check(const net::Fetcher& fetcher, std::string_view current, InstallKind kind) {
  return check(fetcher, UpdateSite{}, current, kind);
}

Result<UpdateInfo> check(const net::Fetcher& fetcher, const UpdateSite& site, std::string_view current,
                         InstallKind kind) {
  auto manifest_bytes = fetcher.get(fmt::format("{}/builds.json", site.base), kManifestLimit);
  if (!manifest_bytes) return std::unexpected(std::move(manifest_bytes.error()));
  auto signature_bytes = fetcher.get(fmt::format("{}/builds.json.sig", site.base), kSignatureLimit);
  if (!signature_bytes) return std::unexpected(std::move(signature_bytes.error()));

  const std::string signature = util::utf8::lossy(*signature_bytes);
  if (auto verified = verify_signature_with(site.key_hex, *manifest_bytes, signature); !verified) {
    return std::unexpected(std::move(verified.error()));
  }
  auto manifest = read_manifest(*manifest_bytes);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  return info_from_manifest(*manifest, current, kind, site.base);
}

Result<UpdateInfo> info_from_manifest(const Manifest& manifest, std::string_view current, InstallKind kind,
                                      std::string_view base) {
  UpdateInfo info{.current = std::string(current),
                  .latest = manifest.version,
                  .available = version::Version::parse(manifest.version) > version::Version::parse(current),
                  .kind = kind,
                  .kind_label = std::string(label(kind)),
                  .portable = portable(kind),
                  .strategy = strategy(kind),
                  .file = std::nullopt,
                  .pending = false};
  if (!info.available) return info;

  const ManifestFile* chosen = nullptr;
  for (const ManifestFile& f : manifest.files) {
    if (matches(kind, f.name)) {
      chosen = &f;
      break;
    }
  }
  if (!chosen) {
    return std::unexpected(Error::not_found(fmt::format("no {} file in release {}", label(kind), manifest.version)));
  }
  const std::string prefix = fmt::format("{}/", base);
  if (!safe_name(chosen->name) || chosen->sha256.size() != 64 || !chosen->url.starts_with(prefix)) {
    return std::unexpected(not_acceptable(*chosen));
  }
  auto url = net::check_url(chosen->url);
  if (!url) return std::unexpected(std::move(url.error()));
  // The text test alone lets "base/../x" or "base/%2e%2e/x" out of the base;
  // the parsed address is the one that is fetched, so it must stay below too.
  if (!url->href().starts_with(prefix)) return std::unexpected(not_acceptable(*chosen));
  info.file = *chosen;
  return info;
}

}  // namespace lvkw_core::selfupdate
