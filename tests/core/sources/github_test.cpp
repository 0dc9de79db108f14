#include "core/sources/github.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lvkw_core::sources::github {
namespace {

using model::Platform;

const std::string kHex = "0123456789ABCDEFabcdef0123456789abcdef0123456789abcdef0123456789";
const std::string kLower = "0123456789abcdefabcdef0123456789abcdef0123456789abcdef0123456789";

TEST(GithubTest, ReadsARelease) {
  const std::string text = R"({
    "tag_name": "v1.2.3", "name": "ReaPack v1.2.3", "draft": false, "prerelease": true,
    "published_at": "2024-05-01T10:00:00Z", "body": "notes", "extra": {"ignored": [1, 2]},
    "assets": [
      {"name": "reaper_reapack-x86_64.so", "browser_download_url": "https://github.com/x/a.so",
       "url": "https://api.github.com/assets/1", "size": 123, "digest": "sha256:)" + kHex + R"("},
      {"name": "reaper_reapack-x64.dll", "size": 0, "digest": null, "browser_download_url": null}
    ]
  })";
  auto r = parse_latest(text);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->tag, "v1.2.3");
  EXPECT_EQ(r->version.raw, "1.2.3");
  EXPECT_EQ(r->body, "notes");
  EXPECT_EQ(r->published_at, "2024-05-01T10:00:00Z");
  EXPECT_FALSE(r->draft);
  EXPECT_TRUE(r->prerelease);
  const std::vector<GhAsset> assets = {
      {.name = "reaper_reapack-x86_64.so", .url = "https://github.com/x/a.so", .sha256 = kLower, .size = 123},
      {.name = "reaper_reapack-x64.dll", .url = "", .sha256 = std::nullopt, .size = 0},
  };
  EXPECT_EQ(r->assets, assets);
}

TEST(GithubTest, AssetAddress) {
  // Only the browser address serves the file; the API "url" would answer
  // with JSON metadata, so it is never used.
  struct Case {
    std::string fields, url;
  };
  const std::vector<Case> cases = {
      {R"("browser_download_url": "https://b/", "url": "https://api/")", "https://b/"},
      {R"("url": "https://api/")", ""},
      {R"("browser_download_url": null, "url": "https://api/")", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    const std::string text =
        R"({"tag_name": "1", "assets": [{"name": "a")" + std::string(c.fields.empty() ? "" : ", ") + c.fields + "}]}";
    auto r = parse_latest(text);
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(r->assets.at(0).url, c.url) << c.fields;
  }
}

TEST(GithubTest, Digests) {
  struct Case {
    std::optional<std::string> digest, sha256;
  };
  const std::vector<Case> cases = {
      {"sha256:" + kHex, kLower},
      {"  sha256:" + kHex + "\n", kLower},
      {"SHA256:" + kHex, std::nullopt},
      {"sha256:" + kHex.substr(1), std::nullopt},
      {"sha256:" + kHex + "a", std::nullopt},
      {"sha256:" + kHex.substr(1) + "g", std::nullopt},
      {"sha512:" + kHex, std::nullopt},
      {kHex, std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(digest_sha256(c.digest), c.sha256) << c.digest.value_or("(none)");
}

TEST(GithubTest, Refusals) {
  struct Case {
    std::string text, message;
  };
  const std::vector<Case> cases = {
      {R"({"tag_name": "  "})", "missing tag_name"},
      {R"({"tag_name": null})", "missing tag_name"},
      {R"({})", "missing tag_name"},
      {R"({"tag_name": "1", "tag_name": "2"})", "duplicate field `tag_name`"},
      {R"({"tag_name": "1", "assets": [{"size": 1}]})", "missing field `name`"},
      {R"({"tag_name": "1", "assets": [{"name": "a", "name": "b"}]})", "duplicate field `name`"},
  };
  for (const auto& c : cases) {
    auto r = parse_latest(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind(), Error::Kind::Parse);
    EXPECT_EQ(r.error().message(), "parse github release: " + c.message) << c.text;
  }
  // Wrong types, nulls where a default exists, and anything that is not one
  // JSON object fail with the JSON reader's own message.
  for (const std::string text :
       {R"({"tag_name": "1", "draft": null})", R"({"tag_name": "1", "prerelease": "yes"})",
        R"({"tag_name": "1", "assets": null})", R"({"tag_name": "1", "assets": [{"name": null}]})",
        R"({"tag_name": "1", "assets": [{"name": "a", "size": null}]})",
        R"({"tag_name": "1", "assets": [{"name": "a", "size": -1}]})",
        R"({"tag_name": "1", "assets": [{"name": "a", "size": 1.5}]})", R"({"tag_name": 5})", R"([])", "",
        "not json", R"({"tag_name": "1"} x)"}) {
    auto r = parse_latest(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().parse_what(), "github release");
    EXPECT_NE(r.error().text(), "missing tag_name") << text;
  }
}

TEST(GithubTest, ReapackComponentPerPlatform) {
  const std::vector<std::pair<Platform, std::string>> names = {
      {Platform::Win64, "reaper_reapack-x64.dll"},          {Platform::WinArm64ec, "reaper_reapack-arm64ec.dll"},
      {Platform::Darwin64, "reaper_reapack-x86_64.dylib"},  {Platform::DarwinArm64, "reaper_reapack-arm64.dylib"},
      {Platform::LinuxX86_64, "reaper_reapack-x86_64.so"},  {Platform::LinuxAarch64, "reaper_reapack-aarch64.so"},
      {Platform::LinuxArmv7l, "reaper_reapack-armv7l.so"},
  };
  std::string assets;
  for (const auto& [p, name] : names) {
    assets += std::string(assets.empty() ? "" : ",") + R"({"name": ")" + name + R"(", "browser_download_url": "https://d/)" +
              name + R"("})";
  }
  auto release = parse_latest(R"({"tag_name": "v1.2.6", "draft": true, "prerelease": false, "body": "",
                                  "published_at": "2024-01-01T00:00:00Z", "assets": [)" + assets + "]}");
  ASSERT_TRUE(release);
  EXPECT_EQ(release->body, std::nullopt);
  for (const auto& [platform, name] : names) {
    EXPECT_EQ(asset_name(platform), name);
    const auto c = reapack_component(*release, platform);
    EXPECT_EQ(c.id, "ext:reapack");
    EXPECT_EQ(c.name, "ReaPack");
    EXPECT_EQ(c.kind, model::ComponentKind::Extension);
    EXPECT_EQ(c.homepage, "https://reapack.com/");
    EXPECT_EQ(c.source, model::SourceRef(model::Github{.repo = "cfillion/reapack"}));
    EXPECT_EQ(c.reapack_type, 2);
    EXPECT_TRUE(c.essential);
    EXPECT_FALSE(c.lumivester || c.category || c.description);
    ASSERT_EQ(c.releases.size(), 1u);
    const auto& r = c.releases[0];
    EXPECT_EQ(r.version.raw, "1.2.6");
    EXPECT_TRUE(r.pre);  // a draft counts as a pre-release
    EXPECT_EQ(r.time, "2024-01-01T00:00:00Z");
    EXPECT_EQ(r.changelog, std::nullopt);
    EXPECT_EQ(r.author, std::nullopt);
    ASSERT_EQ(r.artifacts.size(), 1u);
    EXPECT_EQ(r.artifacts[0].url, "https://d/" + name);
    EXPECT_EQ(r.artifacts[0].target, "UserPlugins/" + name);
    EXPECT_TRUE(r.artifacts[0].sections.empty());
  }
}

TEST(GithubTest, AssetNamesMatchExactly) {
  auto release = parse_latest(R"({"tag_name": "1.0", "body": "b", "assets": [
      {"name": "REAPER_REAPACK-X86_64.SO"}, {"name": "reaper_reapack-x86_64.so.sig"},
      {"name": "reaper_reapack-x86_64.so", "browser_download_url": "https://d/1"},
      {"name": "reaper_reapack-x86_64.so", "browser_download_url": "https://d/2"}]})");
  ASSERT_TRUE(release);
  const auto c = reapack_component(*release, Platform::LinuxX86_64);
  ASSERT_EQ(c.releases.size(), 1u);
  EXPECT_EQ(c.releases[0].artifacts.at(0).url, "https://d/1");
  EXPECT_EQ(c.releases[0].changelog, "b");
  EXPECT_FALSE(c.releases[0].pre);
  EXPECT_TRUE(reapack_component(*release, Platform::LinuxAarch64).releases.empty());

  auto bare = parse_latest(R"({"tag_name": "1.0"})");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->assets.empty());
  for (Platform p : {Platform::Win64, Platform::DarwinArm64, Platform::LinuxX86_64}) {
    EXPECT_TRUE(reapack_component(*bare, p).releases.empty());
  }
}

}  // namespace
}  // namespace lvkw_core::sources::github
