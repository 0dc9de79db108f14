/*
 * Checks the window's files on their way from the source folder into the table compiled into the
 * program. The table tests compare find_asset and asset_paths with the ui folder, with a fixed
 * list and with the file formats. The generator tests run the build tool on small folders and read
 * the strings back from the C++ source it writes, undoing escapes and compression. The last test
 * runs the wrapped bridge script in Node and looks at the globals it leaves.
 */
#include "app/assets.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/build_config.hpp"
#include "tests/support/command_output.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_app {
namespace {

namespace fs = std::filesystem;

// A file in the ui folder with an extension not listed here fails the first table test, so a new
// kind of file needs a row here as well.
const std::map<std::string, std::string> kTypeOfExtension = {
    {".html", "text/html; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"}, {".woff2", "font/woff2"},
    {".png", "image/png"}, {".svg", "image/svg+xml"},
    {".txt", "text/plain; charset=utf-8"}, {".md", "text/markdown; charset=utf-8"},
};

std::string with_hosts(std::string text, std::string_view host, std::string_view www_host) {
  for (const auto& [from, to] : {std::pair<std::string_view, std::string_view>{"@LVKW_MAKER_HOST@", host},
                                 {"@LVKW_MAKER_WWW_HOST@", www_host}}) {
    // The search goes on behind the inserted text, so a host is not itself searched for the
    // placeholder. In "a @LVKW_MAKER_HOST@ b" with maker.example the match is at 2 and the next
    // search starts at 15.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  }
  return text;
}

TEST(AssetTableTest, EveryInterfaceFileIsServedWithItsTypeAndBytes) {
  const fs::path ui = LVKW_UI_DIR;
  std::vector<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(ui)) {
    if (!entry.is_regular_file()) continue;
    const std::string path = "/" + entry.path().lexically_relative(ui).generic_string();
    on_disk.push_back(path);
    SCOPED_TRACE(path);
    const auto asset = find_asset(path);
    ASSERT_TRUE(asset.has_value());
    const auto type = kTypeOfExtension.find(entry.path().extension().string());
    ASSERT_NE(type, kTypeOfExtension.end());
    EXPECT_EQ(asset->mime_type, type->second);
    std::string expected = lvkw_test::read_file(entry.path());
    // The app script is the one file whose served bytes differ from the source: the configured
    // hosts have replaced its placeholders.
    if (path == "/js/app.js") {
      expected = with_hosts(expected, lvkw_core::build_config::kMakerHost, lvkw_core::build_config::kMakerWwwHost);
    }
    // Compared inside EXPECT_TRUE so that a mismatch does not print whole fonts and images.
    EXPECT_TRUE(asset->bytes == expected);
  }
  // The directory walk has no fixed order, while asset_paths is expected in byte order. Comparing
  // the full lists finds both files that are missing from the table and files that are no longer
  // on disk.
  std::sort(on_disk.begin(), on_disk.end());
  const auto listed = asset_paths();
  EXPECT_EQ(std::vector<std::string>(listed.begin(), listed.end()), on_disk);
  // Guards against an empty folder, for which two empty lists would be equal and the test would
  // pass without checking a file.
  EXPECT_NE(std::find(on_disk.begin(), on_disk.end(), "/index.html"), on_disk.end());
}

// The window asks for exactly these files; anything more would be served by
// accident, anything less fails a page.
TEST(AssetTableTest, ServesExactlyTheWindowsFilesWithTheirTypes) {
  const std::string js = "text/javascript; charset=utf-8";
  std::map<std::string, std::string> expected = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/css/app.css", "text/css; charset=utf-8"},
      {"/js/api.js", js},
      {"/js/app.js", js},
      {"/js/colresize.js", js},
      {"/js/plan.js", js},
      {"/js/rows.js", js},
      {"/js/steps.js", js},
      {"/js/store.js", js},
      {"/js/ui.js", js},
      {"/js/util.js", js},
      {"/js/wizard.js", js},
      {"/js/views/backups.js", js},
      {"/js/views/common.js", js},
      {"/js/views/dashboard.js", js},
      {"/js/views/misc.js", js},
      {"/js/views/repos.js", js},
      {"/js/views/settings.js", js},
      {"/js/views/table.js", js},
      {"/js/mock.js", js},
      {"/js/mockdata.js", js},
      {"/fonts/inter-400.woff2", "font/woff2"},
      {"/fonts/inter-500.woff2", "font/woff2"},
      {"/fonts/inter-600.woff2", "font/woff2"},
      {"/fonts/inter-700.woff2", "font/woff2"},
      {"/fonts/jetbrains-mono-400.woff2", "font/woff2"},
      {"/fonts/jetbrains-mono-500.woff2", "font/woff2"},
      {"/fonts/OFL-Inter.txt", "text/plain; charset=utf-8"},
      {"/fonts/OFL-JetBrainsMono.txt", "text/plain; charset=utf-8"},
      {"/img/wordmark.png", "image/png"},
      {"/img/wordmark_lv.png", "image/png"},
      {"/img/quiet-harbor.png", "image/png"},
      {"/img/lumivester.svg", "image/svg+xml"},
      {"/README.md", "text/markdown; charset=utf-8"},
  };
  // A map drops a repeated key without a word, so the count shows when a path was entered twice in
  // place of another.
  ASSERT_EQ(expected.size(), 34u);
  // The preview backend's two modules are written apart from the rest; until
  // they are in the source tree the table is the list without them.
  for (const char* preview : {"/js/mock.js", "/js/mockdata.js"}) {
    // preview + 1 skips the leading slash. With it, the path would count as absolute and replace
    // LVKW_UI_DIR instead of being joined to it.
    if (!fs::exists(fs::path(LVKW_UI_DIR) / (preview + 1))) expected.erase(preview);
  }
  std::map<std::string, std::string> served;
  for (const auto path : asset_paths()) {
    const auto asset = find_asset(path);
    ASSERT_TRUE(asset.has_value()) << path;
    served.emplace(std::string(path), std::string(asset->mime_type));
  }
  EXPECT_EQ(served, expected);
}

// Width and height from a PNG's header chunk, or {0, 0} for anything else.
std::pair<std::uint32_t, std::uint32_t> png_size(std::string_view bytes) {
  constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";
  // The signature takes 8 bytes, the chunk length 4 and the name IHDR 4, so the width starts at 16
  // and the height at 20. Both end within 24 bytes, and the size check comes first to keep the
  // reads below in range.
  if (bytes.size() < 24 || bytes.substr(0, 8) != kSignature || bytes.substr(12, 4) != "IHDR") return {0, 0};
  const auto be32 = [&](std::size_t at) {
    std::uint32_t value = 0;
    // The cast keeps bytes above 0x7F from being sign-extended where char is signed. The width
    // 2542 is stored as 00 00 09 EE: 9 shifted by 8 is 2304, and 238 more gives 2542.
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
  };
  return {be32(16), be32(20)};
}

TEST(AssetTableTest, ImagesHaveTheirSizesAndFontsAreWoff2) {
  struct Row {
    std::string_view path;
    std::uint32_t width;
    std::uint32_t height;
  };
  for (const Row& row : {Row{"/img/wordmark.png", 2542, 138}, Row{"/img/wordmark_lv.png", 365, 137},
                         Row{"/img/quiet-harbor.png", 960, 540}}) {
    SCOPED_TRACE(row.path);
    const auto asset = find_asset(row.path);
    ASSERT_TRUE(asset.has_value());
    EXPECT_EQ(png_size(asset->bytes), std::make_pair(row.width, row.height));
  }
  for (const auto path : asset_paths()) {
    if (!path.ends_with(".woff2")) continue;
    EXPECT_TRUE(find_asset(path)->bytes.starts_with("wOF2")) << path;
  }
  for (const char* licence : {"/fonts/OFL-Inter.txt", "/fonts/OFL-JetBrainsMono.txt"}) {
    const auto text = find_asset(licence);
    ASSERT_TRUE(text.has_value()) << licence;
    EXPECT_NE(text->bytes.find("SIL OPEN FONT LICENSE Version 1.1"), std::string::npos) << licence;
  }
}

TEST(AssetTableTest, OnlyExactPathsAreFound) {
  // Lookups do no normalising: dot segments, doubled slashes, other letter case and a query all
  // miss, even though /index.html is served. A caller has to pass the path exactly as it is
  // listed.
  for (std::string_view path : {"/js/../index.html", "/INDEX.HTML", "index.html", "", "/js/", "//index.html",
                                "/index.html/", "/./index.html", "/index.html?x=1"}) {
    EXPECT_FALSE(find_asset(path).has_value()) << '"' << path << '"';
  }
}

TEST(PageBackgroundTest, IsTheFirstBgVariableInSixDigits) {
  // An empty answer means no usable colour. Names that merely begin with --bg do not count, eight
  // digits are not cut down to six, and a sheet that breaks off after five digits gives nothing.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {":root {\n  --bg: #0E1012;\n  --bg-2: #FFFFFF;\n}", "#0E1012"},
      {":root{--bg:#a0b1c2}", "#a0b1c2"},
      {":root { --bg-alt: #111111; }", ""},
      {":root { --bg: red; }", ""},
      {":root { --bg: #123; }", ""},
      {":root { --bg: #12345678; }", ""},
      {":root { --bg: #12345", ""},
      {"", ""},
  };
  for (const auto& [css, colour] : cases) EXPECT_EQ(css_background(css), colour) << css;
  // The window's own sheet has one.
  EXPECT_EQ(page_background().size(), 7u);
}

// The string literals of a generated source from the table on, adjacent
// literals joined: path, type and deflated bytes per file, then the bridge
// script. Reads the escapes the tool writes (three-digit octal).
std::vector<std::string> literals_of(const std::string& source) {
  std::vector<std::string> out;
  // True while only spaces and newlines have followed the last literal, so "a" "b", "c" gives ab
  // and c. It is first set after a push, so out.back() below has an element to add to. If the
  // table's name is not in the source, the loop does not run and the list is empty.
  bool joining = false;
  for (std::size_t i = source.find("kEmbeddedFileTable"); i < source.size(); ++i) {
    const char c = source[i];
    if (c != '"') {
      if (c != ' ' && c != '\n') joining = false;
      continue;
    }
    std::string text;
    for (++i; source[i] != '"'; ++i) {
      if (source[i] == '\\') {
        // An escape is a backslash and three digits: \303 becomes byte 195. Adding 3 stops on the
        // last digit, and the loop's own step moves past it. A quote inside the text is escaped as
        // well, so a bare one ends the literal.
        text += static_cast<char>(std::stoi(source.substr(i + 1, 3), nullptr, 8));
        i += 3;
      } else {
        text += source[i];
      }
    }
    if (joining) {
      out.back() += text;
    } else {
      out.push_back(text);
    }
    joining = true;
  }
  return out;
}

std::string inflated(const std::string& deflated, std::size_t limit) {
  std::string out(limit, '\0');
  // size goes in as the room available and comes out as the length written. Output longer than
  // limit makes uncompress fail, and the text returned then shows up in the caller's comparison.
  uLongf size = limit;
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(deflated.data()),
                 deflated.size()) != Z_OK) {
    return "<not a zlib stream>";
  }
  out.resize(size);
  return out;
}

lvkw_test::CommandOutput run_generator(const lvkw_test::TempDir& dir) {
  using lvkw_test::shell_quote;
  return lvkw_test::command_output(std::string(LVKW_EMBED_ASSETS) + " " + shell_quote(dir / "ui") + " " +
                                   shell_quote(dir / "bridge.js") + " " + shell_quote(dir / "out.cpp") +
                                   " maker.example www.maker.example");
}

TEST(AssetGeneratorTest, HostsGoIntoTheAppScriptOnly) {
  lvkw_test::TempDir dir;
  // One placeholder appears twice, so replacing just the first match would be noticed.
  const std::string placeholders = "a @LVKW_MAKER_HOST@ b \"@LVKW_MAKER_WWW_HOST@\" c @LVKW_MAKER_HOST@\n";
  std::string binary;
  // Holds each of the 256 byte values, so bytes such as zero, quotes and line ends must survive
  // packing and reading back.
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
  const std::map<std::string, std::pair<std::string, std::string>> files = {
      // path -> {bytes written, bytes served}
      {"/js/app.js", {placeholders, "a maker.example b \"www.maker.example\" c maker.example\n"}},
      {"/js/views/misc.js", {placeholders, placeholders}},
      {"/img/bytes.png", {binary + "\\0?\"12", binary + "\\0?\"12"}},
      {"/README.md", {"", ""}},
  };
  for (const auto& [path, bytes] : files) dir.write("ui" + path, bytes.first);
  // The bridge script is written to the source uncompressed, so its quotes, backslash, control
  // byte and two-byte UTF-8 letter test the escapes directly.
  const std::string bridge = "function makeBridge(post) {} // \"quoted\" \\ \x01\xc3\xa9\n";
  dir.write("bridge.js", bridge);

  const auto run = run_generator(dir);
  ASSERT_EQ(run.status, 0) << run.out;
  const auto literals = literals_of(lvkw_test::read_file(dir / "out.cpp"));
  // Three literals for each of the 4 files and one for the bridge script, 13 in all. Checked with
  // ASSERT because the loop below indexes into the list.
  ASSERT_EQ(literals.size(), files.size() * 3 + 1);
  std::size_t at = 0;
  // Capital letters sort before small ones, so /README.md comes first, ahead of /img and /js.
  for (const auto& [path, bytes] : files) {  // the table is in byte order, as the map
    SCOPED_TRACE(path);
    EXPECT_EQ(literals[at], path);
    EXPECT_EQ(literals[at + 1], kTypeOfExtension.at(fs::path(path).extension().string()));
    EXPECT_EQ(inflated(literals[at + 2], 4096), bytes.second);
    at += 3;
  }
  EXPECT_EQ(literals.back(), bridge);
}

TEST(AssetGeneratorTest, FilesWithoutAServedTypeFailTheBuild) {
  struct Row {
    std::string file;  // below ui/
  };
  // The rows cover an extension without a type, at the top and in a subfolder, a name with no
  // extension, one close to .js, and an editor's swap file that starts with a dot.
  for (const Row& row : std::vector<Row>{{"package.json"}, {"js/package.json"}, {"LICENSE"}, {"js/app.mjs"},
                                         {".index.html.swp"}}) {
    SCOPED_TRACE(row.file);
    lvkw_test::TempDir dir;
    // A proper page is there too, so the extra file is the one reason for the run to fail.
    dir.write("ui/index.html", "<!DOCTYPE html>");
    dir.write("ui/" + row.file, "{}");
    dir.write("bridge.js", "");
    const auto run = run_generator(dir);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.out.find((dir / "ui" / row.file).string()), std::string::npos) << run.out;
    // No output may be left behind, or a later build step could compile a table from a failed run.
    EXPECT_FALSE(fs::exists(dir / "out.cpp"));
  }
}

// The wrapped script must add nothing to the page but the bridge global: the
// page's own scripts could otherwise call makeBridge with a post of theirs.
TEST(BridgeUserScriptTest, AddsOnlyTheBridgeGlobal) {
  lvkw_test::TempDir dir;
  // The post expression ends in a line comment on purpose: wrapper code put on the same line after
  // it would be swallowed, and the script would no longer parse.
  const auto script = dir.write("wrapped.js", bridge_user_script("(text) => Promise.resolve(\"null\") // post"));
  // Lists the global names of a fresh context before and after the script and prints the new ones.
  // getOwnPropertyNames includes properties that are not enumerable, so a global hidden from a
  // plain loop is seen too. The .cjs ending makes Node load the probe as CommonJS, which require
  // needs.
  const auto probe = dir.write("probe.cjs", R"js(
const vm = require("node:vm");
const fs = require("node:fs");
const context = vm.createContext({});
const names = () => vm.runInContext("Object.getOwnPropertyNames(globalThis)", context);
const before = new Set(names());
vm.runInContext(fs.readFileSync(process.argv[2], "utf8"), context);
console.log(JSON.stringify(names().filter((name) => !before.has(name))));
)js");
  const auto run = lvkw_test::command_output("node " + lvkw_test::shell_quote(probe) + " " +
                                             lvkw_test::shell_quote(script));
  ASSERT_EQ(run.status, 0) << run.out;
  // An empty list is accepted only if BRIDGE_SCRIPT does not contain the name __LVKW_BRIDGE__ at
  // all; otherwise that global, and no other, must have been added.
  EXPECT_TRUE(run.out == "[\"__LVKW_BRIDGE__\"]\n" || (run.out == "[]\n" && BRIDGE_SCRIPT.find("__LVKW_BRIDGE__") == std::string_view::npos))
      << run.out;
}

}  // namespace
}  // namespace lvkw_app
