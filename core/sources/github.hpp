// ReaPack's latest-release record from the code-hosting service (its JSON
// release format), read strictly through the project's JSON layer, and the
// catalog component "ext:reapack" for one host platform. Pure functions,
// any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/model.hpp"
#include "core/util/json.hpp"
#include "core/version.hpp"

namespace lvkw_core::sources::github {

// ReaPack's site (the component's homepage) and its repository (owner/name);
// the host list of the network layer names their hosts.
inline constexpr std::string_view kReapackHomepage = "https://reapack.com/";
inline constexpr std::string_view kReapackRepo = "cfillion/reapack";
// The what-text of this module's Parse errors.
inline constexpr std::string_view kParseWhat = "github release";

// One asset as the JSON has it. "name" is required; the others may be
// missing; null is refused where a missing key has a default.
struct RawAsset {
  std::string name;
  std::optional<std::string> browser_download_url;
  std::optional<std::string> url;  // the API address: JSON metadata, never the file
  std::uint64_t size = 0;
  std::optional<std::string> digest;

  static util::json::JResult<RawAsset> from_json(const util::json::Json& v);
};

struct RawRelease {
  std::optional<std::string> tag_name;
  bool draft = false;
  bool prerelease = false;
  std::optional<std::string> published_at;
  std::optional<std::string> body;
  std::vector<RawAsset> assets;

  static util::json::JResult<RawRelease> from_json(const util::json::Json& v);
};

struct GhAsset {
  std::string name;
  std::string url;                    // "browser_download_url", or "" when there is none
  std::optional<std::string> sha256;  // from "digest"
  std::uint64_t size = 0;
  friend bool operator==(const GhAsset&, const GhAsset&) = default;
};

struct GhRelease {
  std::string tag;  // "tag_name" unchanged
  version::Version version;
  std::vector<GhAsset> assets;
  std::optional<std::string> body;  // none when empty
  std::optional<std::string> published_at;
  bool draft = false;
  bool prerelease = false;
};

// Fails with Parse kParseWhat and the JSON reader's message, or
// "missing tag_name" when the tag is missing, null or blank.
Result<GhRelease> parse_latest(std::string_view text);

// "sha256:" + 64 hexadecimal digits gives the digits in lower case; anything
// else gives none.
std::optional<std::string> digest_sha256(const std::optional<std::string>& digest);

// The file ReaPack publishes for a platform.
std::string_view asset_name(model::Platform platform);

// "ext:reapack" with one release when the release has the platform's asset.
model::Component reapack_component(const GhRelease& release, model::Platform platform);

}  // namespace lvkw_core::sources::github
