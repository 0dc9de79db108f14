/*
 * Checks the JSON form of a registry entry, RegSpec, in both directions. One sample entry is
 * written compactly and with indentation, read back and compared, and then altered one member at a
 * time to pin what the reader refuses and with which words. Because the tests start from sample(),
 * a change to its values also changes the literal texts below.
 */
#include "core/plan/plan.hpp"

#include <gtest/gtest.h>

namespace lvkw_core::plan {
namespace {

using util::json::Json;

// The values are picked to be awkward: quotes and a newline that need escaping, a negative flags
// value, and 0x11, which has to appear as decimal 17.
RegSpec sample() {
  return RegSpec{.remote = "ReaTeam Scripts",
                 .category = "Items",
                 .package = "tool.lua",
                 .desc = "A \"tool\"\nwith two lines",
                 .kind = 2,
                 .version = "1.2.3",
                 .author = "someone",
                 .flags = -7,
                 .files = {{"Scripts/ReaTeam Scripts/Items/tool.lua", 0x11, 0},
                           {"Scripts/ReaTeam Scripts/Items/lib.lua", 0, 0}}};
}

TEST(RegSpecTest, WritesThenReadsBackEqual) {
  // The same entry with its optional-looking texts and its files emptied. They are still written,
  // as "" and [], because the reader insists on the members being there.
  RegSpec bare = sample();
  bare.category.clear();
  bare.author.clear();
  bare.files.clear();
  for (const RegSpec& spec : {sample(), bare}) {
    const std::string text = util::json::compact(to_json(spec));
    const auto back = util::json::read<RegSpec>(text);
    ASSERT_TRUE(back.has_value()) << text << ": " << back.error().message();
    EXPECT_EQ(*back, spec) << text;
  }
  EXPECT_EQ(util::json::compact(to_json(bare)),
            R"({"remote":"ReaTeam Scripts","category":"","package":"tool.lua","desc":"A \"tool\"\nwith two lines",)"
            R"("kind":2,"version":"1.2.3","author":"","flags":-7,"files":[]})");
}

TEST(RegSpecTest, PrettyTextFollowsTheIndentation) {
  RegSpec spec = sample();
  // One file is enough to show the nesting, and it keeps the expected text short.
  spec.files.resize(1);
  const std::string at_top =
      "{\n"
      "  \"remote\": \"ReaTeam Scripts\",\n"
      "  \"category\": \"Items\",\n"
      "  \"package\": \"tool.lua\",\n"
      "  \"desc\": \"A \\\"tool\\\"\\nwith two lines\",\n"
      "  \"kind\": 2,\n"
      "  \"version\": \"1.2.3\",\n"
      "  \"author\": \"someone\",\n"
      "  \"flags\": -7,\n"
      "  \"files\": [\n"
      "    [\n"
      "      \"Scripts/ReaTeam Scripts/Items/tool.lua\",\n"
      "      17,\n"
      "      0\n"
      "    ]\n"
      "  ]\n"
      "}";
  EXPECT_EQ(to_pretty(spec), at_top);

  // Builds the expected nested form by adding four spaces after each newline. The first line gets
  // none, so the text can follow a key that is already on the line.
  std::string nested;
  for (char c : at_top) {
    nested += c;
    if (c == '\n') nested += "    ";
  }
  EXPECT_EQ(to_pretty(spec, 4), nested);
}

TEST(RegSpecTest, ReaderRefusesWhatIsNotAnEntry) {
  const Json good = to_json(sample());
  // Both helpers change a copy of `good`, so each case differs from a valid entry in one place
  // only.
  auto without = [&](const char* key) {
    Json j = good;
    j.erase(key);
    return j;
  };
  auto with = [&](const char* key, Json value) {
    Json j = good;
    j[key] = std::move(value);
    return j;
  };
  struct Case {
    std::string name;
    Json value;
    std::string error;  // empty: reads
  };
  // Wrong types are refused, not converted: 1.5 is no integer and null is no text.
  // 9223372036854775808 is 2^63, one past the largest signed 64-bit value. A file must be an array
  // of exactly three, whereas the entry itself must not be an array, even with its values in the
  // right order.
  const std::vector<Case> cases = {
      {"extra key", with("id", 5), ""},
      {"no flags", without("flags"), "missing field `flags`"},
      {"no author", without("author"), "missing field `author`"},
      {"no files", without("files"), "missing field `files`"},
      {"kind as text", with("kind", "script"), "invalid type: string \"script\", expected i64"},
      {"kind as fraction", with("kind", 1.5), "invalid type: floating point `1.5`, expected i64"},
      {"flags too big", with("flags", 9223372036854775808ULL),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"null category", with("category", nullptr), "invalid type: null, expected a string"},
      {"pair instead of triple", with("files", Json::array({Json::array({"a", 1})})),
       "invalid length 2, expected a tuple of size 3"},
      {"file as object", with("files", Json::array({Json::object({{"path", "a"}})})),
       "invalid type: map, expected a tuple of size 3"},
      {"path as number", with("files", Json::array({Json::array({1, 1, 0})})),
       "invalid type: integer `1`, expected a string"},
      {"array of values", Json::array({"r", "c", "p", "d", 0, "v", "a", 0, Json::array()}),
       "invalid type: sequence, expected struct RegSpec"},
      {"null", Json(nullptr), "invalid type: null, expected struct RegSpec"},
  };
  for (const Case& c : cases) {
    const auto r = RegSpec::from_json(c.value);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
      // Equality with the sample shows that the extra key was skipped and left no trace.
      EXPECT_EQ(*r, sample()) << c.name;
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().message(), c.error) << c.name;
    }
  }

  // Given as text, since assigning a key twice in a Json object would just replace the value. The
  // repeat is reported although other members are missing too.
  const auto dup = util::json::read<RegSpec>(R"({"remote":"a","remote":"b"})");
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().message(), "duplicate field `remote`");
}

}  // namespace
}  // namespace lvkw_core::plan
