#include "core/sources/reaper_site.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lvkw_core::sources::reaper_site {
namespace {

using model::Platform;

std::string page(const std::vector<std::string>& links, const std::string& extra = "") {
  std::string out = "<html><body>" + extra;
  for (const auto& l : links) out += "<a href=\"" + l + "\">x</a>\n";
  return out + "</body></html>";
}

// "platform:tag:name" per file, platform "-" when none.
std::vector<std::string> files_of(const ReaperSite& site) {
  std::vector<std::string> out;
  for (const auto& f : site.files) {
    out.push_back(std::string(f.platform ? model::to_text(*f.platform) : "-") + ":" + f.tag + ":" + f.name);
  }
  return out;
}

TEST(ReaperSiteTest, LinksAreTrimmedCutAndPrefixed) {
  const std::string html =
      "<a HREF = ' https://mirror.example/x/files/7.x/reaper742_linux_x86_64.tar.xz?dl=1#top '>a</a>"
      "<a href=\"files/7.x/reaper742_x64-install.exe\">b</a>"
      "<a href\xC2\xA0=\xE2\x80\x83\"/download/files/7.x/reaper742_linux_aarch64.tar.xz'>c</a>";
  auto site = parse_download_page(html);
  ASSERT_TRUE(site) << site.error().message();
  ASSERT_EQ(site->files.size(), 3u);
  EXPECT_EQ(site->files[0],
            (ReaperFile{.tag = "linux_x86_64",
                        .url = "https://www.reaper.fm/files/7.x/reaper742_linux_x86_64.tar.xz",
                        .name = "reaper742_linux_x86_64.tar.xz",
                        .sha256 = std::nullopt,
                        .platform = Platform::LinuxX86_64}));
  EXPECT_EQ(site->files[1].url, "https://www.reaper.fm/files/7.x/reaper742_x64-install.exe");
  EXPECT_EQ(site->files[2].url, "https://www.reaper.fm/files/7.x/reaper742_linux_aarch64.tar.xz");
  EXPECT_EQ(site->version.raw, "7.42");
}

TEST(ReaperSiteTest, Classification) {
  struct Case {
    std::string name;
    std::vector<std::string> files;
  };
  const std::vector<Case> cases = {
      {"reaper742_win11_arm64ec_beta-install.exe", {"win-arm64ec:beta:reaper742_win11_arm64ec_beta-install.exe"}},
      {"reaper742_win11_arm64ec-install.exe", {"win-arm64ec:arm64ec:reaper742_win11_arm64ec-install.exe"}},
      {"REAPER742_X64-INSTALL.EXE", {"win64:x64:REAPER742_X64-INSTALL.EXE"}},
      {"reaper742-install.exe", {"-:win32:reaper742-install.exe"}},
      {"reaper742_i386-install.exe", {"-:i386:reaper742_i386-install.exe"}},
      {"reaper742_i686-install.exe", {"-:i686:reaper742_i686-install.exe"}},
      {"reaper742_x86-install.exe", {"-:x86:reaper742_x86-install.exe"}},
      {"reaper742_universal.dmg", {"darwin64:universal:reaper742_universal.dmg", "darwin-arm64:universal:reaper742_universal.dmg"}},
      {"reaper742_x86_64.dmg", {"darwin64:x86_64:reaper742_x86_64.dmg"}},
      {"reaper742_i386.dmg", {"-:i386:reaper742_i386.dmg"}},
      {"reaper742.dmg", {"-:darwin:reaper742.dmg"}},
      {"reaper742_linux_x86_64.tar.xz", {"linux-x86-64:linux_x86_64:reaper742_linux_x86_64.tar.xz"}},
      {"reaper742_linux_aarch64.tar.xz", {"linux-aarch64:linux_aarch64:reaper742_linux_aarch64.tar.xz"}},
      {"reaper742_linux_armv7l.tar.xz", {"linux-armv7l:linux_armv7l:reaper742_linux_armv7l.tar.xz"}},
      {"reaper742_linux_i686.tar.xz", {"-:linux_i686:reaper742_linux_i686.tar.xz"}},
      {"reaper742_linux.tar.xz", {"-:linux:reaper742_linux.tar.xz"}},
      {"reaper742.exe", {"-::reaper742.exe"}},
  };
  for (const auto& c : cases) {
    auto site = parse_download_page(page({"files/7.x/" + c.name}));
    ASSERT_TRUE(site) << c.name;
    EXPECT_EQ(files_of(*site), c.files) << c.name;
  }
}

TEST(ReaperSiteTest, LinksThatAreNotReaperFiles) {
  for (const std::string link : {"files/7.x/sws742_x64-install.exe", "files/7.x/reaper742.zip", "files/reaperx_x64-install.exe",
                                 "downloads/reaper742_x64-install.exe", "files/7.x/", "files/7.x/reaper742_x64-install.exe.sig"}) {
    auto site = parse_download_page(page({link}));
    ASSERT_FALSE(site) << link;
    EXPECT_EQ(site.error().message(), "parse reaper.fm download page: no REAPER download links found");
  }
  EXPECT_FALSE(parse_download_page(""));
}

TEST(ReaperSiteTest, RepeatedLinksAndChoiceOfFile) {
  const std::string uni = "files/7.x/reaper742_universal.dmg";
  auto site = parse_download_page(page({uni, "files/7.x/reaper742_x86_64.dmg", uni}));
  ASSERT_TRUE(site);
  EXPECT_EQ(site->files.size(), 3u);  // the repeated universal link adds nothing
  EXPECT_EQ(reaper_component(*site, Platform::Darwin64).releases.at(0).artifacts.at(0).url,
            "https://www.reaper.fm/files/7.x/reaper742_universal.dmg");
  site = parse_download_page(page({"files/7.x/reaper742_x86_64.dmg", uni}));
  EXPECT_EQ(reaper_component(*site, Platform::Darwin64).releases.at(0).artifacts.at(0).url,
            "https://www.reaper.fm/files/7.x/reaper742_universal.dmg");
  EXPECT_EQ(reaper_component(*site, Platform::DarwinArm64).releases.at(0).artifacts.at(0).url,
            "https://www.reaper.fm/files/7.x/reaper742_universal.dmg");

  site = parse_download_page(
      page({"files/7.x/reaper742_win11_arm64ec_beta-install.exe", "files/7.x/reaper742_win11_arm64ec-install.exe"}));
  EXPECT_EQ(reaper_component(*site, Platform::WinArm64ec).releases.at(0).artifacts.at(0).url,
            "https://www.reaper.fm/files/7.x/reaper742_win11_arm64ec_beta-install.exe");

  // Only 32-bit installers: the page parses, no platform gets a release.
  site = parse_download_page(page({"files/7.x/reaper742-install.exe", "files/7.x/reaper742_i386.dmg"}));
  ASSERT_TRUE(site);
  for (Platform p : {Platform::Win64, Platform::Darwin64, Platform::LinuxX86_64}) {
    EXPECT_TRUE(reaper_component(*site, p).releases.empty());
  }
}

TEST(ReaperSiteTest, VersionPatternsInOrder) {
  const std::string link = "files/7.x/reaper742_linux_x86_64.tar.xz";
  struct Case {
    std::string extra, version;
  };
  const std::vector<Case> cases = {
      {"", "7.42"},
      {"<h1>REAPER 7.10</h1><p>Version 7.44</p>", "7.44"},
      {"<p>version\xE2\x80\x83" "7.45.1</p>", "7.45.1"},
      {"<h2 class=x> REAPER v7.12.3</h2>", "7.12.3"},
      {"<title>Download REAPER 7.13</title>", "7.13"},
      {"REAPER v7.14 - notes", "7.14"},
      {"<b>REAPER 7.15</b>", "7.15"},
      {"REAPER 7.16 rocks", "7.42"},  // no pattern fits: the file name's version
  };
  for (const auto& c : cases) {
    auto site = parse_download_page(page({link}, c.extra));
    ASSERT_TRUE(site);
    EXPECT_EQ(site->version.raw, c.version) << c.extra;
  }
  const std::vector<std::pair<std::string, std::string>> names = {
      {"reaper7_linux_x86_64.tar.xz", "7"}, {"reaper7221_x64-install.exe", "7.221"}, {"reaper0_x64-install.exe", "0"}};
  for (const auto& [name, version] : names) {
    auto site = parse_download_page(page({"files/" + name, "files/reaper999_x64-install.exe"}));
    ASSERT_TRUE(site);
    EXPECT_EQ(site->version.raw, version) << name;  // only the first file sets it
  }
}

TEST(ReaperSiteTest, Component) {
  auto site = parse_download_page(page({"files/7.x/reaper742_linux_x86_64.tar.xz"}));
  ASSERT_TRUE(site);
  site->files[0].sha256 = "ab";
  const auto c = reaper_component(*site, Platform::LinuxX86_64);
  EXPECT_EQ(c.id, "reaper");
  EXPECT_EQ(c.name, "REAPER");
  EXPECT_EQ(c.kind, model::ComponentKind::Reaper);
  EXPECT_EQ(c.homepage, "https://www.reaper.fm/");
  EXPECT_EQ(c.source, model::SourceRef(model::ReaperPage{}));
  EXPECT_EQ(c.reapack_type, 0);
  EXPECT_FALSE(c.essential || c.lumivester || c.category || c.description);
  ASSERT_EQ(c.releases.size(), 1u);
  const auto& r = c.releases[0];
  EXPECT_EQ(r.version.raw, "7.42");
  EXPECT_FALSE(r.pre || r.time || r.author || r.changelog);
  ASSERT_EQ(r.artifacts.size(), 1u);
  EXPECT_EQ(r.artifacts[0].target, "");
  EXPECT_EQ(r.artifacts[0].sha256, "ab");
  EXPECT_TRUE(reaper_component(*site, Platform::LinuxAarch64).releases.empty());
}

TEST(ReaperSiteTest, HashesPage) {
  const std::string a(64, 'a');
  const std::string upper = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";
  const std::string lower = "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789";
  const std::string html = "<p>SHA256SUM reaper742_x64-install.exe<br/>" + upper + "</p>\n" +
                           "sha256sum reaper742_universal.dmg " + a + "\n" +
                           a.substr(1) + "b *reaper742_x64-install.exe\n" +      // form 2 repeats a name: ignored
                           "  " + upper + "  reaper742_linux_x86_64.tar.xz\r\n" +
                           a + " not a name!\n" +
                           "sha256sum reaper742_i386.dmg " + a + "0\n";  // 65 digits: no word boundary
  const Checksums expected = {{"reaper742_x64-install.exe", lower},
                              {"reaper742_universal.dmg", a},
                              {"reaper742_linux_x86_64.tar.xz", lower}};
  EXPECT_EQ(parse_hashes_page(html), expected);
  EXPECT_TRUE(parse_hashes_page("<html>nothing here</html>").empty());
  EXPECT_TRUE(parse_hashes_page("").empty());
}

}  // namespace
}  // namespace lvkw_core::sources::reaper_site
