#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sources/reapack_index.hpp"
#include "tests/support/index_records.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_core::sources::reapack_index {
namespace {

using model::ComponentKind;
using model::Platform;
using Opt = std::optional<std::string>;
using lvkw_test::parsed;
// The records these tests state; each is written out as a document and read
// back before it reaches to_components or product_groups.
using IdxSource = lvkw_test::OwnedSource;
using PkgVersion = lvkw_test::OwnedVersion;
using Package = lvkw_test::OwnedPackage;
using Category = lvkw_test::OwnedCategory;
using Records = lvkw_test::OwnedIndex;

IdxSource src(std::string url, Opt platform = {}, Opt file = {}, Opt type = {}) {
  IdxSource s;
  s.url = std::move(url);
  s.platform = std::move(platform);
  s.file = std::move(file);
  s.type = std::move(type);
  return s;
}

PkgVersion ver(std::string name, std::vector<IdxSource> sources) {
  PkgVersion v;
  v.name = std::move(name);
  v.sources = std::move(sources);
  return v;
}

Package pkg(std::string name, std::string type, std::vector<PkgVersion> versions = {}) {
  Package p;
  p.name = std::move(name);
  p.type = std::move(type);
  p.versions = std::move(versions);
  return p;
}

Records one_category(std::string category, std::vector<Package> packages, std::string index_name = "I") {
  return Records{.name = std::move(index_name), .categories = {Category{.name = std::move(category), .packages = std::move(packages)}}};
}

std::vector<model::Component> components(const Records& index, Platform host = Platform::LinuxX86_64,
                                         std::vector<std::string> essential = {}) {
  return to_components(parsed(index), "https://example.org/index.xml", host, false, essential);
}

// The url of every artifact of the only release, or "-" when there is none.
std::string urls(const Records& index, Platform host) {
  const auto c = components(index, host);
  if (c.at(0).releases.empty()) return "-";
  std::string out;
  for (const auto& a : c.at(0).releases.at(0).artifacts) out += (out.empty() ? "" : " ") + a.url;
  return out;
}

TEST(ReapackComponentsTest, TypeCodesAndPlatformWords) {
  const std::vector<std::pair<std::string, std::int64_t>> codes = {
      {"script", 1},         {"extension", 2},      {"effect", 3},   {"data", 4},       {"theme", 5},
      {"langpack", 6},       {"webinterface", 7},   {"projecttpl", 8}, {"tracktpl", 9}, {"midinotenames", 10},
      {"autoitem", 11},      {"automationitem", 11}, {"keymap", 12},  {"", 0},          {"Script", 0},
      {"scripts", 0},
  };
  for (const auto& [name, code] : codes) EXPECT_EQ(type_code(name), code) << name;

  struct Case {
    Opt word;
    std::vector<Platform> hosts;
  };
  const std::vector<Platform> all{Platform::Win64,       Platform::WinArm64ec,   Platform::Darwin64, Platform::DarwinArm64,
                                  Platform::LinuxX86_64, Platform::LinuxAarch64, Platform::LinuxArmv7l};
  const std::vector<Case> cases = {
      {std::nullopt, all},
      {"all", all},
      {"windows", {Platform::Win64, Platform::WinArm64ec}},
      {"win64", {Platform::Win64, Platform::WinArm64ec}},
      {"windows-arm64ec", {Platform::WinArm64ec}},
      {"darwin", {Platform::Darwin64, Platform::DarwinArm64}},
      {"darwin64", {Platform::Darwin64}},
      {"darwin-arm64", {Platform::DarwinArm64}},
      {"linux", {Platform::LinuxX86_64, Platform::LinuxAarch64, Platform::LinuxArmv7l}},
      {"linux64", {Platform::LinuxX86_64}},
      {"linux-aarch64", {Platform::LinuxAarch64}},
      {"linux-armv7l", {Platform::LinuxArmv7l}},
      {"win32", {}},
      {"linux32", {}},
      {"Linux64", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    for (Platform host : all) {
      const bool expected = std::find(c.hosts.begin(), c.hosts.end(), host) != c.hosts.end();
      EXPECT_EQ(platform_matches(c.word, host), expected) << c.word.value_or("(none)") << " on " << model::to_text(host);
    }
  }
}

TEST(ReapackComponentsTest, MostSpecificSourcePerTarget) {
  struct Case {
    std::vector<IdxSource> sources;
    Platform host;
    std::string urls;
  };
  const std::vector<Case> cases = {
      {{src("a", "linux", "f"), src("b", "linux64", "f")}, Platform::LinuxX86_64, "b"},
      {{src("b", "linux64", "f"), src("a", "linux", "f")}, Platform::LinuxX86_64, "b"},
      {{src("a", {}, "f"), src("b", {}, "f")}, Platform::LinuxX86_64, "a"},
      {{src("a", "all", "f"), src("b", "linux", "f")}, Platform::LinuxX86_64, "b"},
      {{src("a", "win64", "f"), src("b", "windows-arm64ec", "f")}, Platform::WinArm64ec, "b"},
      {{src("a", "win64", "f")}, Platform::WinArm64ec, "a"},
      {{src("a", "windows", "f"), src("b", "win64", "f")}, Platform::WinArm64ec, "b"},
      {{src("a", "darwin64", "f")}, Platform::DarwinArm64, "-"},
      {{src("a", "darwin64", "f"), src("b", "darwin", "f")}, Platform::DarwinArm64, "b"},
      // The list keeps the order in which targets first appear.
      {{src("a", "linux", "f"), src("x", {}, "g"), src("b", "linux64", "f")}, Platform::LinuxX86_64, "b x"},
      {{src("a", "win32", "f"), src("b", "linux32", "g")}, Platform::LinuxX86_64, "-"},
  };
  for (const auto& c : cases) {
    const Records index = one_category("C", {pkg("p.ext", "extension", {ver("1", c.sources)})});
    EXPECT_EQ(urls(index, c.host), c.urls) << c.sources.at(0).url << " on " << model::to_text(c.host);
  }
}

// A version with more sources than are compared one by one keeps the same
// rules: the first place of each target, the most specific source there.
TEST(ReapackComponentsTest, ManySourcesPerVersion) {
  std::vector<IdxSource> sources;
  std::string expected;
  for (int k = 0; k < 40; ++k) {
    sources.push_back(src("a" + std::to_string(k), {}, "f" + std::to_string(k)));
    expected += (k ? " " : "") + std::string(k == 5 || k == 6 ? "b" : "a") + std::to_string(k);
  }
  sources.push_back(src("b5", "linux64", "f5"));
  sources.push_back(src("b6", "linux", "f6"));
  sources.push_back(src("b7", {}, "f7"));
  sources.push_back(src("b8", "win64", "f8"));
  sources.push_back(src("c6", "linux", "./f6"));
  EXPECT_EQ(urls(one_category("C", {pkg("p.ext", "extension", {ver("1", sources)})}), Platform::LinuxX86_64), expected);
}

TEST(ReapackComponentsTest, ReleasesOrderAndFlags) {
  Records index = one_category(
      "C", {pkg("p.lua", "script",
                {ver("1.0", {src("u1")}), ver("1.0beta", {src("u2")}), ver("1.2", {src("u3")}), ver("1.10", {src("u4")}),
                 ver("2.0rc1", {src("u5")}), ver("3", {src("w", "win64")}), ver("1.2", {src("u6")})})});
  index.categories[0].packages[0].versions[0].author = "me";
  index.categories[0].packages[0].versions[0].time = "2024-01-01T00:00:00Z";
  index.categories[0].packages[0].versions[0].changelog = "c";
  const auto c = components(index);
  std::vector<std::string> order;
  for (const auto& r : c.at(0).releases) order.push_back(r.version.raw + (r.pre ? "*" : "") + "=" + r.artifacts.at(0).url);
  // The linux host gets no release of version 3; equal versions keep index order.
  EXPECT_EQ(order, (std::vector<std::string>{"2.0rc1*=u5", "1.10=u4", "1.2=u3", "1.2=u6", "1.0=u1", "1.0beta*=u2"}));
  const auto& v10 = c[0].releases[4];
  EXPECT_EQ(v10.author, "me");
  EXPECT_EQ(v10.time, "2024-01-01T00:00:00Z");
  EXPECT_EQ(v10.changelog, "c");
}

TEST(ReapackComponentsTest, Checksums) {
  const std::string hex = "0123456789abcdefABCDEF0123456789abcdef0123456789abcdef0123456789";
  const std::string lower = "0123456789abcdefabcdef0123456789abcdef0123456789abcdef0123456789";
  struct Case {
    Opt hash;
    Opt sha256;
  };
  const std::vector<Case> cases = {
      {"1220" + hex, lower},
      {" 1220" + hex + "\n", lower},
      {hex, std::nullopt},
      {"1220" + hex.substr(1), std::nullopt},  // 67 characters
      {"12" + hex, std::nullopt},              // 66
      {"1220" + hex + "00", std::nullopt},     // 70
      {"1220" + hex.substr(1) + "g", std::nullopt},
      {"1320" + hex, std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    IdxSource s = src("u");
    s.hash = c.hash;
    const auto comps = components(one_category("C", {pkg("p.lua", "script", {ver("1", {s})})}));
    EXPECT_EQ(comps.at(0).releases.at(0).artifacts.at(0).sha256, c.sha256) << c.hash.value_or("(none)");
  }
}

TEST(ReapackComponentsTest, Sections) {
  struct Case {
    std::string category, type;
    std::vector<std::string> main;
    std::vector<std::string> sections;
  };
  const std::vector<Case> cases = {
      {"MIDI Editor/Notes", "script", {"true"}, {"midi_editor"}},
      {" midi editor ", "script", {"1"}, {"midi_editor"}},
      {"MIDI Editor/Notes", "script", {"main"}, {"main"}},
      {"MIDI Editor/Notes", "effect", {"1"}, {"main"}},
      {"MIDI Editors", "script", {"true"}, {"main"}},
      {"C", "script", {"True", "main", "1"}, {"main"}},
      {"C", "script", {"main", "midi_editor", "main", "Main"}, {"main", "midi_editor", "Main"}},
      {"C", "script", {}, {}},
  };
  for (const auto& c : cases) {
    IdxSource s = src("u");
    s.main = c.main;
    const auto comps = components(one_category(c.category, {pkg("p", c.type, {ver("1", {s})})}));
    EXPECT_EQ(comps.at(0).releases.at(0).artifacts.at(0).sections, c.sections) << c.category << " " << c.type;
  }
  // The source's own type decides the default section.
  IdxSource s = src("u", {}, "x.lua", "script");
  s.main = {"true"};
  const auto comps = components(one_category("MIDI Editor", {pkg("p.ext", "extension", {ver("1", {s})})}));
  EXPECT_EQ(comps.at(0).releases.at(0).artifacts.at(0).sections, std::vector<std::string>{"midi_editor"});
}

TEST(ReapackComponentsTest, TargetPaths) {
  struct Case {
    std::string index, category, package_type;
    Opt source_type, file;
    std::string package;
    Opt target;
  };
  const std::vector<Case> cases = {
      {"I", "A/B", "script", {}, {}, "p.lua", "Scripts/I/A/B/p.lua"},
      {"I", "A/B", "script", {}, "../x.lua", "p.lua", "Scripts/I/A/x.lua"},
      {"I", "A/B", "script", {}, "../../x.lua", "p.lua", "Scripts/I/x.lua"},
      {"I", "A/B", "script", {}, "../../../x.lua", "p.lua", std::nullopt},
      {"I", "A/B", "script", {}, "..\\x.lua", "p.lua", "Scripts/I/A/x.lua"},
      {"I", "C", "script", {}, "/abs/x.lua", "p.lua", "Scripts/I/C/abs/x.lua"},
      {"I", "C", "script", {}, "./a//b/./c.lua", "p.lua", "Scripts/I/C/a/b/c.lua"},
      {"I", "../../x", "script", {}, {}, "p.lua", std::nullopt},
      {"I", "..", "script", {}, {}, "p.lua", std::nullopt},
      {"..", "C", "script", {}, {}, "p.lua", "Scripts/../C/p.lua"},  // the index name is taken as it stands
      {"", "C", "script", {}, {}, "p.lua", "Scripts/C/p.lua"},
      {"", "C", "script", {}, "../x", "p.lua", "Scripts/x"},
      {"", "C", "script", {}, "../../x", "p.lua", std::nullopt},
      {"I", "C", "effect", {}, "sub/fx.jsfx", "p", "Effects/I/C/sub/fx.jsfx"},
      {"I", "C", "automationitem", {}, {}, "a.ReaperAutoItem", "AutomationItems/I/C/a.ReaperAutoItem"},
      {"I", "C", "keymap", {}, {}, "k.ReaperKeyMap", "KeyMaps/I/C/k.ReaperKeyMap"},
      {"I", "C", "extension", {}, "reaper_x.so", "p.ext", "UserPlugins/reaper_x.so"},
      {"I", "C", "extension", {}, "../reaper_x.so", "p.ext", std::nullopt},
      {"I", "C", "extension", {}, "a/../b.so", "p.ext", "UserPlugins/b.so"},
      {"I", "C", "data", {}, "Grooves/g.rgt", "p", "Data/Grooves/g.rgt"},
      {"I", "C", "theme", {}, {}, "Dark.ReaperThemeZip", "ColorThemes/Dark.ReaperThemeZip"},
      {"I", "C", "langpack", {}, {}, "x.ReaperLangPack", "LangPack/x.ReaperLangPack"},
      {"I", "C", "webinterface", {}, {}, "w.www", "reaper_www_root/w.www"},
      {"I", "C", "projecttpl", {}, {}, "t.RPP", "ProjectTemplates/t.RPP"},
      {"I", "C", "tracktpl", {}, {}, "t.RTrackTemplate", "TrackTemplates/t.RTrackTemplate"},
      {"I", "C", "midinotenames", {}, {}, "n.txt", "MIDINoteNames/n.txt"},
      {"I", "C", "extension", "script", "../API/x.py", "p.ext", "Scripts/I/API/x.py"},
      {"I", "C", "script", "bogus", {}, "p.lua", "Scripts/I/C/p.lua"},
      {"I", "C", "bogus", {}, {}, "p", std::nullopt},
      {"I", "C", "", {}, {}, "p", std::nullopt},
      {"I", "C", "script", {}, "", "p.lua", "Scripts/I/C/p.lua"},
      {"I", "C", "script", {}, {}, "", std::nullopt},
      {"I", "C", "script", {}, "..", "p.lua", "Scripts/I"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(target_path(c.index, c.category, c.package_type, c.source_type, c.file, c.package), c.target)
        << c.index << " | " << c.category << " | " << c.file.value_or("(none)");
  }
}

TEST(ReapackComponentsTest, ResolveParts) {
  std::vector<std::string> parts{"Scripts", "I"};
  EXPECT_TRUE(resolve_parts(parts, "a/b\\c/../d", 2));
  EXPECT_EQ(parts, (std::vector<std::string>{"Scripts", "I", "a", "b", "d"}));
  EXPECT_FALSE(resolve_parts(parts, "../../../../x", 2));
  EXPECT_EQ(parts, (std::vector<std::string>{"Scripts", "I"}));
  EXPECT_TRUE(resolve_parts(parts, "", 2));
  EXPECT_EQ(parts.size(), 2u);
}

TEST(ReapackComponentsTest, SkippedSourcesAndEmptyTags) {
  // A source that cannot be placed is skipped; one from an empty-element tag
  // (no url) still gives an artifact; no file attribute means the package name.
  const Records index = one_category(
      "A/B", {pkg("p.lua", "script", {ver("1", {src("u1", {}, "../../../x.lua"), src("", {}, {}), src("u3", {}, "y.lua", "bogus")})})});
  const auto c = components(index);
  ASSERT_EQ(c.at(0).releases.size(), 1u);
  const auto& arts = c[0].releases[0].artifacts;
  ASSERT_EQ(arts.size(), 2u);
  EXPECT_EQ(arts[0].url, "");
  EXPECT_EQ(arts[0].target, "Scripts/I/A/B/p.lua");
  EXPECT_EQ(arts[1].target, "Scripts/I/A/B/y.lua");
}

TEST(ReapackComponentsTest, ComponentFields) {
  Package script = pkg("reaper_foo.ext", "script", {ver("1", {src("u")})});
  script.desc = "does things";
  script.links = {{"donation", "https://d/"}, {"website", "https://w1/"}, {"website", "https://w2/"}};
  Records index{.name = "X",
              .categories = {Category{.name = "Y", .packages = {script, pkg("reaper_foo.ext", "extension"), pkg("b", "effect"),
                                                                pkg("reaper_foo.ext", "extension")}},
                             Category{.name = "Z", .packages = {pkg("a", "extension")}}}};
  const auto c = to_components(parsed(index), "https://host/index.xml", Platform::LinuxX86_64, true, {"ext:a", "b"});
  ASSERT_EQ(c.size(), 5u);
  EXPECT_EQ(c[0].id, "pkg:X/Y/reaper_foo.ext");
  EXPECT_EQ(c[1].id, "ext:reaper_foo.ext");
  EXPECT_EQ(c[3].id, "ext:reaper_foo.ext");  // the same id twice: both stay
  EXPECT_EQ(c[4].id, "ext:a");
  EXPECT_EQ(c[0].name, "reaper_foo.ext");
  EXPECT_EQ(c[0].kind, ComponentKind::Script);
  EXPECT_EQ(c[0].category, "Y");
  EXPECT_EQ(c[0].description, "does things");
  EXPECT_EQ(c[0].homepage, "https://w1/");
  EXPECT_EQ(c[1].homepage, std::nullopt);
  EXPECT_EQ(c[0].source, model::SourceRef(model::ReapackIndex{.url = "https://host/index.xml", .name = "X"}));
  EXPECT_EQ(c[0].reapack_type, 1);
  EXPECT_EQ(c[2].reapack_type, 3);
  EXPECT_TRUE(c[0].requires_.empty());
  EXPECT_TRUE(c[0].lumivester);
  EXPECT_TRUE(c[1].releases.empty());
  std::vector<bool> essential;
  for (const auto& x : c) essential.push_back(x.essential);
  EXPECT_EQ(essential, (std::vector<bool>{false, false, true, false, true}));
  for (const auto& x : components(index)) EXPECT_FALSE(x.essential || x.lumivester);
}

TEST(ReapackComponentsTest, KindsAndThemeNames) {
  struct Case {
    std::string package, type;
    ComponentKind kind;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"Dark.zip", "theme", ComponentKind::Theme, "Dark"},
      {"Ocean.2", "theme", ComponentKind::Theme, "Ocean"},
      {"Theme.tar.gz", "theme", ComponentKind::Theme, "Theme.tar"},
      {"Dark.ReaperThemeZip", "theme", ComponentKind::Theme, "Dark.ReaperThemeZip"},
      {"Dark.ABCDEFGH10", "theme", ComponentKind::Theme, "Dark"},
      {"Dark.ReaperTheme", "theme", ComponentKind::Theme, "Dark.ReaperTheme"},
      {".hidden", "theme", ComponentKind::Theme, ".hidden"},
      {"My theme.a b", "theme", ComponentKind::Theme, "My theme.a b"},
      {"Dark.", "theme", ComponentKind::Theme, "Dark."},
      {"fx.jsfx", "effect", ComponentKind::Effect, "fx.jsfx"},
      {"s.lua", "script", ComponentKind::Script, "s.lua"},
      {"x", "extension", ComponentKind::Extension, "x"},
      {"x", "data", ComponentKind::Data, "x"},
      {"x", "langpack", ComponentKind::LangPack, "x"},
      {"x", "webinterface", ComponentKind::WebInterface, "x"},
      {"x", "projecttpl", ComponentKind::ProjectTemplate, "x"},
      {"x", "tracktpl", ComponentKind::TrackTemplate, "x"},
      {"x", "midinotenames", ComponentKind::Other, "x"},
      {"x", "autoitem", ComponentKind::Other, "x"},
      {"x", "keymap", ComponentKind::Other, "x"},
      {"x.zip", "", ComponentKind::Other, "x.zip"},
  };
  for (const auto& c : cases) {
    const auto comps = components(one_category("C", {pkg(c.package, c.type)}));
    EXPECT_EQ(comps.at(0).kind, c.kind) << c.package << " " << c.type;
    EXPECT_EQ(comps.at(0).name, c.name) << c.package << " " << c.type;
  }
}

TEST(ReapackComponentsTest, ProductGroups) {
  const Records index{
      .name = "L",
      .categories = {
          Category{.name = "Products/Delay", .packages = {pkg("delay.jsfx", "effect"), pkg("a.lua", "script"), pkg("b.lua", "script")}},
          Category{.name = "Reverb", .packages = {pkg("Big Verb.jsfx", "effect"), pkg("x.ext", "extension")}},
          Category{.name = "Tools/Dyn", .packages = {pkg("c.jsfx", "effect"), pkg("d.jsfx", "effect")}},
          Category{.name = "Misc", .packages = {pkg("e.lua", "script")}},
          Category{.name = "Odd\\Name/", .packages = {pkg("f.lua", "script")}},
          Category{.name = "Empty", .packages = {}},
      }};
  const std::vector<ProductGroup> expected = {
      {"pkg:L/Products/Delay/delay.jsfx", "Delay", "Products/Delay",
       {"pkg:L/Products/Delay/delay.jsfx", "pkg:L/Products/Delay/a.lua", "pkg:L/Products/Delay/b.lua"}},
      {"pkg:L/Reverb/Big Verb.jsfx", "Big Verb", "Reverb", {"pkg:L/Reverb/Big Verb.jsfx", "ext:x.ext"}},
      {"pkg:L/Tools/Dyn/c.jsfx", "Dyn", "Tools/Dyn", {"pkg:L/Tools/Dyn/c.jsfx"}},
      {"pkg:L/Tools/Dyn/d.jsfx", "Dyn", "Tools/Dyn", {"pkg:L/Tools/Dyn/d.jsfx"}},
      {"pkg:L/Misc/e.lua", "Misc", "Misc", {"pkg:L/Misc/e.lua"}},
      {"pkg:L/Odd\\Name//f.lua", "", "Odd\\Name/", {"pkg:L/Odd\\Name//f.lua"}},
  };
  EXPECT_EQ(product_groups(parsed(index)), expected);
}

TEST(ReapackComponentsTest, RealIndexes) {
  const auto read = [](const std::string& name) {
    auto index = parse(lvkw_test::read_file(lvkw_test::real_fixture(name)));
    EXPECT_TRUE(index) << name;
    return index ? std::move(*index) : Index{};
  };
  const Index ext = read("reateam-extensions-index.xml");
  const auto ec = to_components(ext, "https://github.com/ReaTeam/Extensions/raw/master/index.xml", Platform::LinuxX86_64,
                                false, {"ext:reapack", "ext:reaper-oss_SWS.ext", "reaper_imgui.ext"});
  ASSERT_EQ(ec.size(), 12u);
  const auto find = [](const std::vector<model::Component>& list, const std::string& id) -> const model::Component& {
    for (const auto& c : list) {
      if (c.id == id) return c;
    }
    ADD_FAILURE() << "no component " << id;
    static const model::Component none;
    return none;
  };

  const auto& sws = find(ec, "ext:reaper-oss_SWS.ext");
  EXPECT_EQ(sws.kind, ComponentKind::Extension);
  EXPECT_TRUE(sws.essential);
  EXPECT_EQ(sws.homepage, "https://www.sws-extension.org/");
  ASSERT_EQ(sws.releases.size(), 8u);
  EXPECT_EQ(sws.releases[0].version.raw, "2.14.0.7");
  EXPECT_EQ(sws.releases[0].artifacts.at(0).target, "UserPlugins/reaper_sws-x86_64.so");
  EXPECT_EQ(sws.releases[0].artifacts.at(0).url,
            "https://github.com/reaper-oss/sws/releases/download/v2.14.0.7/reaper_sws-x86_64.so");
  // A script shipped by the extension climbs out of its category into API/.
  EXPECT_EQ(sws.releases[0].artifacts.at(1).target, "Scripts/ReaTeam Extensions/API/sws.py");
  EXPECT_EQ(sws.releases[0].artifacts.at(1).url,
            "https://github.com/reaper-oss/sws/releases/download/v2.14.0.7/sws_python64.py");

  const auto& imgui = find(ec, "ext:reaper_imgui.ext");
  EXPECT_TRUE(imgui.essential);  // by package name
  EXPECT_EQ(imgui.releases.size(), 55u);
  EXPECT_EQ(imgui.releases[0].version.raw, "0.10.0.5");

  const auto& blink = find(ec, "ext:ak5k_ReaBlink.ext");
  EXPECT_FALSE(blink.essential);
  ASSERT_FALSE(blink.releases.empty());
  EXPECT_EQ(blink.releases[0].version.raw, "0.5.7");
  ASSERT_EQ(blink.releases[0].artifacts.size(), 2u);
  EXPECT_EQ(blink.releases[0].artifacts[0].target, "Scripts/ReaTeam Extensions/API/ReaBlink_Monitor.lua");
  EXPECT_EQ(blink.releases[0].artifacts[0].sections, std::vector<std::string>{"main"});
  EXPECT_EQ(blink.releases[0].artifacts[1].target, "UserPlugins/reaper_reablink-x86_64.so");
  EXPECT_TRUE(find(ec, "ext:ruxton_TascamUS2400.ext").releases.empty());  // Windows only

  const Index scripts = read("reateam-scripts-index.xml");
  const auto sc = to_components(scripts, "https://github.com/ReaTeam/ReaScripts/raw/master/index.xml", Platform::LinuxX86_64,
                                false, {});
  ASSERT_EQ(sc.size(), 884u);
  const auto& play = find(sc, "pkg:ReaTeam Scripts/Cursor/az_Play from mouse cursor with 2 sec shift (move edit cursor).lua");
  ASSERT_EQ(play.releases.size(), 1u);
  EXPECT_EQ(play.releases[0].artifacts.at(0).target,
            "Scripts/ReaTeam Scripts/Cursor/az_Play from mouse cursor with 2 sec shift (move edit cursor).lua");
  EXPECT_EQ(play.releases[0].artifacts.at(0).sections,
            (std::vector<std::string>{"main", "midi_inlineeditor", "midi_editor"}));
  const auto& web = find(sc, "pkg:ReaTeam Scripts/Web Interfaces/rxfx_Turing-complete.www");
  EXPECT_EQ(web.kind, ComponentKind::WebInterface);
  EXPECT_EQ(web.reapack_type, 7);
  EXPECT_EQ(web.releases.at(0).version.raw, "0.2.2");
  EXPECT_EQ(web.releases.at(0).artifacts.at(0).target,
            "Scripts/ReaTeam Scripts/Web Interfaces/rxfx_Turing-complete/rxfx_Turing-complete - Cycle track record arm.lua");
}

}  // namespace
}  // namespace lvkw_core::sources::reapack_index
