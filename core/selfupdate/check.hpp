// The update check: fetch the manifest and its detached signature from the
// update server, refuse the manifest unless the signature verifies against
// the built-in key, compare versions, and pick the one build that fits the
// running install kind. Nothing of an unsigned manifest is ever parsed.
#pragma once

#include <string_view>

#include "core/error.hpp"
#include "core/net/net.hpp"
#include "core/selfupdate/kind.hpp"
#include "core/selfupdate/manifest.hpp"
#include "core/selfupdate/update_site.hpp"

namespace lvkw_core::selfupdate {

inline constexpr std::uint64_t kManifestLimit = 1048576;
inline constexpr std::uint64_t kSignatureLimit = 4096;

// The server and key a check trusts. Production code uses the build's;
// tests pass their own key.
struct UpdateSite {
  std::string_view base = UPDATE_BASE;
  std::string_view key_hex = UPDATE_KEY_HEX;
};

// Blocks for two fetches. `current` is the running version text.
Result<UpdateInfo> check(const net::Fetcher& fetcher, std::string_view current, InstallKind kind);
Result<UpdateInfo> check(const net::Fetcher& fetcher, const UpdateSite& site, std::string_view current,
                         InstallKind kind);

// The answer for a verified manifest: whether its version is newer and, if
// so, the first entry that fits the kind. That entry must have a safe name,
// a 64-character digest and an address that passes the gate and stays below
// `base` + "/" once parsed, or the check fails (later entries are never
// tried).
Result<UpdateInfo> info_from_manifest(const Manifest& manifest, std::string_view current, InstallKind kind,
                                      std::string_view base = UPDATE_BASE);

}  // namespace lvkw_core::selfupdate
