#include "core/sources/github.hpp"

#include <algorithm>

#include "core/util/json_record.hpp"
#include "core/util/text_case.hpp"
#include "core/util/utf8.hpp"

namespace lvkw_core::sources::github {
namespace {

using util::json::Json;
using util::json::JResult;
namespace json = util::json;

constexpr auto kAssetFields = json::fields(
    json::required("name", &RawAsset::name), json::optional("browser_download_url", &RawAsset::browser_download_url),
    json::optional("url", &RawAsset::url), json::defaulted("size", &RawAsset::size),
    json::optional("digest", &RawAsset::digest));

constexpr auto kReleaseFields = json::fields(
    json::optional("tag_name", &RawRelease::tag_name), json::defaulted("draft", &RawRelease::draft),
    json::defaulted("prerelease", &RawRelease::prerelease), json::optional("published_at", &RawRelease::published_at),
    json::optional("body", &RawRelease::body), json::defaulted("assets", &RawRelease::assets));

}  // namespace

JResult<RawAsset> RawAsset::from_json(const Json& v) { return json::read_record<RawAsset>(v, kAssetFields); }
JResult<RawRelease> RawRelease::from_json(const Json& v) {
  return json::read_record<RawRelease>(v, kReleaseFields);
}

Result<GhRelease> parse_latest(std::string_view text) {
  auto raw = util::json::read<RawRelease>(text);
  if (!raw) return std::unexpected(Error::parse(kParseWhat, raw.error()));
  if (!raw->tag_name || util::utf8::trim(*raw->tag_name).empty()) {
    return std::unexpected(Error::parse(kParseWhat, "missing tag_name"));
  }
  GhRelease out;
  out.tag = std::move(*raw->tag_name);
  out.version = version::Version::parse(out.tag);
  out.assets.reserve(raw->assets.size());
  for (RawAsset& a : raw->assets) {
    // Only the browser address serves the file itself. The API "url" answers
    // with JSON metadata unless special request headers are sent, and the
    // fetcher sends none: taking it would install a JSON document as the
    // plug-in. Without a browser address the url stays empty and the fetch
    // gate refuses it.
    out.assets.push_back(GhAsset{.name = std::move(a.name),
                                 .url = a.browser_download_url.value_or(""),
                                 .sha256 = digest_sha256(a.digest),
                                 .size = a.size});
  }
  if (raw->body && !raw->body->empty()) out.body = std::move(raw->body);
  out.published_at = std::move(raw->published_at);
  out.draft = raw->draft;
  out.prerelease = raw->prerelease;
  return out;
}

std::optional<std::string> digest_sha256(const std::optional<std::string>& digest) {
  if (!digest) return std::nullopt;
  const std::string_view d = util::utf8::trim(*digest);
  constexpr std::string_view kPrefix = "sha256:";
  if (d.size() != kPrefix.size() + 64 || !d.starts_with(kPrefix)) return std::nullopt;
  const std::string_view hex = d.substr(kPrefix.size());
  if (!std::all_of(hex.begin(), hex.end(), util::text_case::is_ascii_hex)) return std::nullopt;
  return util::text_case::ascii_lower(hex);
}

std::string_view asset_name(model::Platform platform) {
  switch (platform) {
    case model::Platform::Win64: return "reaper_reapack-x64.dll";
    case model::Platform::WinArm64ec: return "reaper_reapack-arm64ec.dll";
    case model::Platform::Darwin64: return "reaper_reapack-x86_64.dylib";
    case model::Platform::DarwinArm64: return "reaper_reapack-arm64.dylib";
    case model::Platform::LinuxX86_64: return "reaper_reapack-x86_64.so";
    case model::Platform::LinuxAarch64: return "reaper_reapack-aarch64.so";
    case model::Platform::LinuxArmv7l: return "reaper_reapack-armv7l.so";
  }
  return "";
}

model::Component reapack_component(const GhRelease& release, model::Platform platform) {
  model::Component c;
  c.id = "ext:reapack";
  c.name = "ReaPack";
  c.kind = model::ComponentKind::Extension;
  c.homepage = std::string(kReapackHomepage);
  c.source = model::Github{.repo = std::string(kReapackRepo)};
  c.reapack_type = 2;
  c.essential = true;

  const std::string_view wanted = asset_name(platform);
  const auto asset = std::find_if(release.assets.begin(), release.assets.end(),
                                  [&](const GhAsset& a) { return a.name == wanted; });
  if (asset != release.assets.end()) {
    model::Release r;
    r.version = release.version;
    r.artifacts.push_back(model::Artifact{.url = asset->url,
                                          .target = "UserPlugins/" + asset->name,
                                          .sections = {},
                                          .sha256 = asset->sha256});
    r.time = release.published_at;
    r.changelog = release.body;
    r.pre = release.prerelease || release.draft;
    c.releases.push_back(std::move(r));
  }
  return c;
}

}  // namespace lvkw_core::sources::github
