// The world library's own line kinds and document marks, and the world
// fetcher's replaced entries: what the interface bench's worlds are built with.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "core/detect/detect.hpp"
#include "core/util/hash.hpp"
#include "tests/support/document_marks.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/world_fetcher.hpp"
#include "tests/support/world_home.hpp"

namespace lvkw_test {
namespace {

namespace fs = std::filesystem;
using lvkw_core::util::json::Json;

struct WorldLineCase {
  const char* name;
  const char* line;
  // Empty: accepted. Else a part of the refusal.
  const char* refusal;
};

class WorldLinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_ = tmp_ / "world";
    fs::create_directories(world_);
    tmp_.write("world/v2.xml", "<index version=\"2\"/>");
    tmp_.write("world/fetch.json", R"({"https://github.com/w/r/raw/main/i.xml": {"body": "<index version=\"1\"/>"}})");
    auto opened = WorldFetcher::open(world_);
    ASSERT_TRUE(opened) << opened.error();
    fetcher_ = *opened;
    home_ = tmp_ / "home";
    lines_ = world_lines(home_, fetcher_);
  }

  std::expected<void, std::string> run(const char* text) { return lines_(Json::parse(text)); }
  // The body, or the error's text.
  std::string answer(const char* url) {
    const auto got = fetcher_->get(url, 1 << 20);
    return got ? *got : got.error().message();
  }

  TempDir tmp_;
  fs::path world_;
  fs::path home_;
  std::shared_ptr<WorldFetcher> fetcher_;
  LineRunner::ExtraLine lines_;
};

TEST_F(WorldLinesTest, AcceptsItsKindsAndRefusesWhatLeavesTheHomeOrIsMalformed) {
  tmp_.write("home/old/file.txt", "x");
  const WorldLineCase cases[] = {
      {"write", R"({"write": "a/b/run.sh", "text": "#!/bin/sh\n", "mode": "750"})", ""},
      {"write without mode", R"({"write": "a/plain.txt", "text": ""})", ""},
      {"delete a folder", R"({"delete": "old"})", ""},
      {"delete nothing", R"({"delete": "never-there"})", "nothing to delete"},
      {"write above the home", R"({"write": "../escape.txt", "text": "x"})", "not a path inside the home"},
      {"write absolute", R"({"write": "/tmp/escape.txt", "text": "x"})", "not a path inside the home"},
      {"delete the home itself", R"({"delete": "a/.."})", "not a path inside the home"},
      {"mode not octal", R"({"write": "a/x", "text": "x", "mode": "0o755"})", "octal"},
      {"mode a number", R"({"write": "a/x", "text": "x", "mode": 493})", "octal"},
      {"no text", R"({"write": "a/x"})", "`text`"},
      {"unknown key", R"({"write": "a/x", "text": "x", "owner": "me"})", "unknown key `owner`"},
      {"fetch not an object", R"({"fetch": ["https://github.com/w/r/raw/main/i.xml"]})", "an object"},
      {"fetch bad entry", R"({"fetch": {"https://github.com/w/r/raw/main/i.xml": {"file": "absent.xml"}}})", "absent.xml"},
      {"unknown kind", R"({"copy": "a"})", "unknown line kind"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = run(c.line);
    if (*c.refusal == '\0') {
      EXPECT_TRUE(result) << result.error();
    } else {
      ASSERT_FALSE(result);
      EXPECT_NE(result.error().find(c.refusal), std::string::npos) << result.error();
    }
  }
  EXPECT_EQ(read_file(home_ / "a/b/run.sh"), "#!/bin/sh\n");
  EXPECT_EQ(mode_of(home_ / "a/b/run.sh"), 0750u);
  EXPECT_TRUE(fs::exists(home_ / "a/plain.txt"));
  EXPECT_FALSE(fs::exists(home_ / "old"));
  EXPECT_FALSE(fs::exists(tmp_ / "escape.txt"));
  EXPECT_TRUE(fs::exists(home_));
}

TEST_F(WorldLinesTest, FetchReplacesAnswersFromThenOnAndABadEntryChangesNothing) {
  constexpr const char* kIndex = "https://github.com/w/r/raw/main/i.xml";
  ASSERT_EQ(answer(kIndex), "<index version=\"1\"/>");
  // One good entry beside a bad one: neither is taken.
  EXPECT_FALSE(run(R"({"fetch": {"https://github.com/w/r/raw/main/i.xml": {"file": "v2.xml"},
                                 "https://github.com/w/r/raw/main/j.xml": {"status": 200}}})"));
  EXPECT_EQ(answer(kIndex), "<index version=\"1\"/>");

  ASSERT_TRUE(run(R"({"fetch": {"https://github.com/w/r/raw/main/i.xml": {"file": "v2.xml"}}})"));
  EXPECT_EQ(answer(kIndex), "<index version=\"2\"/>");
  EXPECT_EQ(answer("https://github.com/w/r/raw/main/other.xml"), "network: https://github.com/w/r/raw/main/other.xml: HTTP 404");
  // The world's network is always under the host policy.
  EXPECT_EQ(answer("https://example.org/i.xml"), "host not allowed: example.org");
  EXPECT_EQ(fetcher_->fetched(),
            (std::vector<std::string>{kIndex, kIndex, kIndex, "https://github.com/w/r/raw/main/other.xml",
                                      "https://example.org/i.xml"}));
}

TEST_F(WorldLinesTest, InstallIdOfNamesTheIdOfTheFolderForLaterLines) {
  const fs::path dir = home_ / "Studio/REAPER";
  ASSERT_TRUE(lines_(Json{{"installIdOf", dir.string()}, {"as", "LVKW_TEST_WORLD_ID"}}));
  const char* set = std::getenv("LVKW_TEST_WORLD_ID");
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(std::string(set), lvkw_core::detect::folder_install_id(dir));
  unsetenv("LVKW_TEST_WORLD_ID");
  EXPECT_FALSE(run(R"({"installIdOf": "/x"})"));
}

TEST(DocumentMarks, FillsDigestsAndSizesAndLeavesOtherBracesAlone) {
  TempDir tmp;
  tmp.write("files/a.bin", "hello");
  const std::string digest = lvkw_core::util::hash::sha256_hex("hello");
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> filled;  // none: refused
  };
  const Case cases[] = {
      {"no marks", "plain {text}", "plain {text}"},
      {"digest and size", "<a sha=\"{{sha256:files/a.bin}}\" size=\"{{size:files/a.bin}}\"/>",
       "<a sha=\"" + digest + "\" size=\"5\"/>"},
      {"other braces", "{{name}} and {{ size:x }}", "{{name}} and {{ size:x }}"},
      {"absolute path", "{{size:" + (tmp / "files/a.bin").string() + "}}", "5"},
      {"missing file", "{{sha256:files/none.bin}}", std::nullopt},
      {"unclosed", "x {{size:files/a.bin", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = fill_document_marks(c.text, tmp.path());
    if (c.filled) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(*result, *c.filled);
    } else {
      EXPECT_FALSE(result);
    }
  }
}

}  // namespace
}  // namespace lvkw_test
