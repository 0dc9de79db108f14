#include "core/sources/reaper_site.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <array>

#include "core/util/text_case.hpp"
#include "core/util/utf8.hpp"

namespace lvkw_core::sources::reaper_site {
namespace {

using model::Platform;

// Unicode White_Space: RE2's own \s is ASCII only.
#define LVKW_WS "[\\t\\n\\v\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}]"

// Calls f(groups) for every leftmost match, in text order. Matching always
// sees the whole text, so anchors and word boundaries keep their context.
template <std::size_t N, class F>
void for_each_match(const RE2& re, std::string_view text, F f) {
  const re2::StringPiece all(text.data(), text.size());
  std::array<re2::StringPiece, N + 1> groups;
  std::size_t pos = 0;
  while (pos <= text.size() && re.Match(all, pos, text.size(), RE2::UNANCHORED, groups.data(), N + 1)) {
    std::array<std::string_view, N> out;
    for (std::size_t i = 0; i < N; ++i) out[i] = std::string_view(groups[i + 1].data(), groups[i + 1].size());
    f(out);
    const std::size_t end = static_cast<std::size_t>(groups[0].data() - text.data()) + groups[0].size();
    pos = groups[0].empty() ? end + 1 : end;
  }
}

struct Entry {
  std::optional<Platform> platform;
  std::string_view tag;
};

// The classification table: the first row whose test holds, on the
// lower-cased name. Universal macOS images count for both Mac platforms.
std::vector<Entry> classify(std::string_view lower) {
  const auto has = [&](std::string_view s) { return lower.find(s) != std::string_view::npos; };
  if (has("_win11_arm64ec_beta-install.exe")) return {{Platform::WinArm64ec, "beta"}};
  if (has("_win11_arm64ec-install.exe")) return {{Platform::WinArm64ec, "arm64ec"}};
  if (lower.ends_with("_x64-install.exe")) return {{Platform::Win64, "x64"}};
  if (lower.ends_with("-install.exe")) {
    return {{std::nullopt, has("i386") ? "i386" : has("i686") ? "i686" : has("_x86") ? "x86" : "win32"}};
  }
  if (lower.ends_with("_universal.dmg")) return {{Platform::Darwin64, "universal"}, {Platform::DarwinArm64, "universal"}};
  if (lower.ends_with("_x86_64.dmg")) return {{Platform::Darwin64, "x86_64"}};
  if (lower.ends_with(".dmg")) return {{std::nullopt, has("i386") ? "i386" : "darwin"}};
  if (lower.ends_with("_linux_x86_64.tar.xz")) return {{Platform::LinuxX86_64, "linux_x86_64"}};
  if (lower.ends_with("_linux_aarch64.tar.xz")) return {{Platform::LinuxAarch64, "linux_aarch64"}};
  if (lower.ends_with("_linux_armv7l.tar.xz")) return {{Platform::LinuxArmv7l, "linux_armv7l"}};
  if (lower.ends_with(".tar.xz")) return {{std::nullopt, has("i686") ? "linux_i686" : "linux"}};
  return {{std::nullopt, ""}};
}

// "reaper742_..." gives 7.42, "reaper7_..." 7, "reaper7221..." 7.221.
std::optional<version::Version> file_name_version(std::string_view name) {
  std::size_t i = 0;
  while (i < name.size() && !util::text_case::is_ascii_digit(name[i])) ++i;
  std::size_t j = i;
  while (j < name.size() && util::text_case::is_ascii_digit(name[j])) ++j;
  if (i == j) return std::nullopt;
  std::string text(1, name[i]);
  if (j - i > 1) {
    text.push_back('.');
    text.append(name.substr(i + 1, j - i - 1));
  }
  return version::Version::parse(text);
}

}  // namespace

Result<ReaperSite> parse_download_page(std::string_view html) {
  // Compiled once; RE2 objects are immutable and safe to share between threads.
  static const RE2 link("(?i)href" LVKW_WS "*=" LVKW_WS "*[\"']([^\"']+)[\"']");
  static const RE2 file_name("(?i)^reaper\\d+.*\\.(?:exe|dmg|tar\\.xz)$");
  // Tried in this order on the whole page; the first that matches anywhere wins.
  static const RE2 version_patterns[] = {
      RE2("(?i)Version" LVKW_WS "+(\\d+\\.\\d+(?:\\.\\d+)?)"),
      RE2("(?i)<h[1-6][^>]*>" LVKW_WS "*REAPER" LVKW_WS "+v?(\\d+\\.\\d+(?:\\.\\d+)?)"),
      RE2("(?i)<title>[^<]*REAPER" LVKW_WS "+v?(\\d+\\.\\d+(?:\\.\\d+)?)"),
      RE2("(?i)REAPER" LVKW_WS "+v(\\d+\\.\\d+(?:\\.\\d+)?)" LVKW_WS "+-"),
      RE2("(?i)>" LVKW_WS "*REAPER" LVKW_WS "+v?(\\d+\\.\\d+(?:\\.\\d+)?)" LVKW_WS "*<"),
  };

  ReaperSite site;
  std::optional<version::Version> from_file_name;
  for_each_match<1>(link, html, [&](const std::array<std::string_view, 1>& g) {
    const std::string_view href = util::utf8::trim(g[0]);
    const std::size_t files = href.find("files/");
    if (files == std::string_view::npos) return;
    std::string_view path = href.substr(files);
    path = path.substr(0, path.find_first_of("?#"));
    const std::string_view name = path.substr(path.rfind('/') + 1);
    if (!RE2::FullMatch(re2::StringPiece(name.data(), name.size()), file_name)) return;
    if (!from_file_name) from_file_name = file_name_version(name);

    const std::string url = std::string(kSiteAddress) + std::string(path);
    for (const Entry& e : classify(util::text_case::ascii_lower(name))) {
      const bool known = std::any_of(site.files.begin(), site.files.end(), [&](const ReaperFile& f) {
        return f.name == name && f.platform == e.platform;
      });
      if (known) continue;
      site.files.push_back(ReaperFile{.tag = std::string(e.tag),
                                      .url = url,
                                      .name = std::string(name),
                                      .sha256 = std::nullopt,
                                      .platform = e.platform});
    }
  });
  if (site.files.empty()) return std::unexpected(Error::parse(kPageLabel, "no REAPER download links found"));

  const re2::StringPiece page(html.data(), html.size());
  for (const RE2& re : version_patterns) {
    re2::StringPiece number;
    if (RE2::PartialMatch(page, re, &number)) {
      site.version = version::Version::parse(std::string_view(number.data(), number.size()));
      return site;
    }
  }
  if (!from_file_name) return std::unexpected(Error::parse(kPageLabel, "no version found"));
  site.version = std::move(*from_file_name);
  return site;
}

Checksums parse_hashes_page(std::string_view html) {
  // Form 1: "sha256sum <name>" then the digest; form 2: "<digest> [*]<name>"
  // alone on a line, as sha256sum prints it.
  static const RE2 name_first("(?i)sha256sum" LVKW_WS "+([A-Za-z0-9._+\\-]+)" LVKW_WS
                                          "*(?:<br" LVKW_WS "*/?>|" LVKW_WS ")" LVKW_WS "*([0-9a-f]{64})\\b");
  static const RE2 digest_first("(?im)^" LVKW_WS "*([0-9a-f]{64})" LVKW_WS "+\\*?([A-Za-z0-9._+\\-]+)" LVKW_WS "*$");

  Checksums out;
  const auto add = [&](std::string_view name, std::string_view digest) {
    for (const auto& [n, d] : out) {
      if (n == name) return;
    }
    out.emplace_back(std::string(name), util::text_case::ascii_lower(digest));
  };
  for_each_match<2>(name_first, html, [&](const std::array<std::string_view, 2>& g) { add(g[0], g[1]); });
  for_each_match<2>(digest_first, html, [&](const std::array<std::string_view, 2>& g) { add(g[1], g[0]); });
  return out;
}

model::Component reaper_component(const ReaperSite& site, Platform platform) {
  const ReaperFile* chosen = nullptr;
  for (const ReaperFile& f : site.files) {
    if (f.platform != platform) continue;
    if (f.name.find("universal") != std::string::npos) {
      chosen = &f;
      break;
    }
    if (!chosen) chosen = &f;
  }
  model::Component c;
  c.id = "reaper";
  c.name = "REAPER";
  c.kind = model::ComponentKind::Reaper;
  c.homepage = std::string(kSiteAddress);
  c.source = model::ReaperPage{};
  if (chosen) {
    model::Release r;
    r.version = site.version;
    // An installer, not a file below the resource folder: no target.
    r.artifacts.push_back(model::Artifact{.url = chosen->url, .target = "", .sections = {}, .sha256 = chosen->sha256});
    c.releases.push_back(std::move(r));
  }
  return c;
}

}  // namespace lvkw_core::sources::reaper_site
