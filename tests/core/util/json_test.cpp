#include "core/util/json.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/model.hpp"

namespace lvkw_core::util::json {
namespace {

struct Sample {
  std::string name;
  std::uint32_t count = 0;
  std::optional<std::string> note;
  bool flag = true;
  std::vector<std::int64_t> list;

  static JResult<Sample> from_json(const Json& v) {
    RecordReader r(v);
    Sample s;
    s.name = r.required<std::string>("name");
    s.count = r.or_default<std::uint32_t>("count", 7);
    s.note = r.optional<std::string>("note");
    s.flag = r.or_default<bool>("flag", true, Null::Default);
    s.list = r.or_default<std::vector<std::int64_t>>("list", {});
    return r.finish(std::move(s));
  }
};

TEST(JsonTest, RecordReaderRules) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  const Case cases[] = {
      {R"({"name":"a"})", ""},
      {R"({"name":"a","unknown":[1,{"x":2}]})", ""},
      {R"({"name":"a","note":null,"flag":null})", ""},
      {R"({"count":1})", "missing field `name`"},
      {R"({"name":"a","name":"b"})", "duplicate field `name`"},
      {R"({"name":null})", "invalid type: null, expected a string"},
      {R"({"name":"a","count":null})", "invalid type: null, expected u32"},
      {R"({"name":"a","count":1.0})", "invalid type: floating point `1`, expected u32"},
      {R"({"name":"a","count":1e2})", "invalid type: floating point `100`, expected u32"},
      {R"({"name":"a","count":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"name":"a","count":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"name":"a","count":"3"})", "invalid type: string \"3\", expected u32"},
      {R"({"name":"a","list":[1,9223372036854775808]})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"name":"a","flag":1})", "invalid type: integer `1`, expected a boolean"},
      {R"([])", "invalid type: sequence, expected a map"},
  };
  for (const auto& c : cases) {
    const auto r = read<Sample>(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << c.text << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error().message(), c.error) << c.text;
    }
  }
}

TEST(JsonTest, DefaultsAndLimits) {
  const auto s = read<Sample>(R"({"name":"x","count":4294967295,"list":[-9223372036854775808,9223372036854775807]})");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->count, 4294967295u);
  EXPECT_EQ(s->list, (std::vector<std::int64_t>{INT64_MIN, INT64_MAX}));
  EXPECT_FALSE(s->note.has_value());
  EXPECT_TRUE(s->flag);
  EXPECT_EQ(read<Sample>(R"({"name":"x"})")->count, 7u);
}

TEST(JsonTest, UnsignedFromSignedValuesBuiltInMemory) {
  // The parser stores non-negative literals as unsigned; a value built in
  // code from a signed integer must read the same way.
  EXPECT_EQ(decode<std::uint8_t>(Json(255)).value(), 255u);
  EXPECT_EQ(decode<std::uint8_t>(Json(0)).value(), 0u);
  EXPECT_EQ(decode<std::uint64_t>(Json(INT64_MAX)).value(), static_cast<std::uint64_t>(INT64_MAX));
  EXPECT_EQ(decode<std::uint8_t>(Json(256)).error().message(), "invalid value: integer `256`, expected u8");
  EXPECT_EQ(decode<std::uint32_t>(Json(-1)).error().message(), "invalid value: integer `-1`, expected u32");
}

TEST(JsonTest, DuplicateInNestedRecordIsRefusedButMapKeepsLater) {
  const auto nested = read<std::map<std::string, Sample>>(R"({"k":{"name":"a","count":1,"count":2}})");
  ASSERT_FALSE(nested.has_value());
  EXPECT_EQ(nested.error().message(), "duplicate field `count`");

  const auto map = read<std::map<std::string, std::string>>(R"({"a":"first","b":"x","a":"second"})");
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(map->at("a"), "second");
  EXPECT_EQ(map->size(), 2u);
}

TEST(JsonTest, SyntaxIsStrict) {
  for (const char* text : {"", "{", "{} {}", "{\"a\":1,}", "// c\n{}", "{'a':1}", "[1,]", "\"\xff\"", "NaN"}) {
    EXPECT_FALSE(parse(text).has_value()) << text;
  }
  for (const char* text : {" {} ", "\n[1, 2.5, -3, \"\xC3\xA9\"]\t", "null"}) {
    EXPECT_TRUE(parse(text).has_value()) << text;
  }
  const std::string deep_ok = std::string(256, '[') + std::string(256, ']');
  EXPECT_TRUE(parse(deep_ok).has_value());
  const std::string too_deep = std::string(257, '[') + std::string(257, ']');
  ASSERT_FALSE(parse(too_deep).has_value());
  EXPECT_EQ(parse(too_deep).error().message(), "nesting deeper than 256 levels");
  const std::string hostile = "{\"a\":" + std::string(200000, '[');
  EXPECT_FALSE(parse(hostile).has_value());

  const auto err = parse("{");
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().message().rfind("[json.exception", 0), std::string::npos);
}

TEST(JsonTest, OnlyWhiteSpaceFollowsTheValue) {
  using namespace std::string_literals;
  const std::string nul_message =
      "syntax error while parsing value - unexpected NUL byte; expected end of input";
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  const std::vector<Case> cases = {
      {"{\"offline\": true}\0garbage"s, "parse error at line 1, column 18: " + nul_message},
      {"{}\n \0"s, "parse error at line 2, column 2: " + nul_message},
      {"{} \0"s, "parse error at line 1, column 4: " + nul_message},
      {"[1]\0\0"s, "parse error at line 1, column 4: " + nul_message},
      {"{} \x01", "?"},
      {"{}\v", "?"},
      {"{}\xC2\xA0", "?"},
      {"\0{}"s, "?"},
      {"{\"a\":\"x\0\"}"s, "?"},
      {"{} \t\r\n", ""},
      // A leading byte-order mark is allowed: editors add it.
      {"\xEF\xBB\xBF{\"a\": 1}", ""},
      {" \xEF\xBB\xBF{}", "?"},
  };
  for (const auto& c : cases) {
    const auto r = parse(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << testing::PrintToString(c.text) << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r.has_value()) << testing::PrintToString(c.text);
      if (c.error != "?") {
        EXPECT_EQ(r.error().message(), c.error) << testing::PrintToString(c.text);
      }
    }
  }
}

// The first key whose earlier twin appears before any other repeat, by a
// plain scan over every pair.
std::optional<std::string> first_repeat_by_scan(const std::vector<std::string>& keys) {
  for (std::size_t i = 1; i < keys.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (keys[i] == keys[j]) return keys[i];
    }
  }
  return std::nullopt;
}

Json object_with_keys(const std::vector<std::string>& keys) {
  std::string text = "{";
  for (std::size_t i = 0; i < keys.size(); ++i) text += (i ? ",\"" : "\"") + keys[i] + "\":" + std::to_string(i);
  return *parse(text + "}");
}

TEST(JsonTest, DuplicateKeyInLargeObjects) {
  std::vector<std::string> distinct;
  for (int i = 0; i < 40; ++i) distinct.push_back("key" + std::to_string(i));
  struct Case {
    std::string name;
    std::vector<std::string> keys;
    std::optional<std::string> expected;
  };
  auto with = [&](std::vector<std::string> keys, std::initializer_list<std::pair<std::size_t, std::string>> at) {
    for (const auto& [pos, key] : at) keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(pos), key);
    return keys;
  };
  const std::vector<Case> cases = {
      {"all distinct", distinct, std::nullopt},
      {"prefixes are distinct", {"a", "ab", "abc", "b", "ba", "", "c", "ca", "cab", "abcd"}, std::nullopt},
      {"repeat at the end", with(distinct, {{40, "key5"}}), "key5"},
      {"empty key twice", with(distinct, {{0, ""}, {30, ""}}), ""},
      // "key30" repeats first in the document although "key1" sorts before it
      // and occurs earlier.
      {"first repeat in document order", with(distinct, {{32, "key30"}, {35, "key1"}}), "key30"},
      {"three of one key", with(distinct, {{10, "key2"}, {11, "key2"}, {20, "key0"}}), "key2"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(first_repeat_by_scan(c.keys), c.expected) << c.name;
    EXPECT_EQ(duplicate_key(object_with_keys(c.keys)), c.expected) << c.name;
  }

  // Objects of every size around the switch from scanning to sorting, drawn
  // from few names so that repeats are common, agree with the plain scan.
  std::mt19937 rng(13);
  for (int round = 0; round < 400; ++round) {
    std::vector<std::string> keys(2 + static_cast<std::size_t>(round % 30));
    const int names = 4 + round % 40;
    for (auto& k : keys) k = "n" + std::to_string(std::uniform_int_distribution<int>(0, names)(rng));
    EXPECT_EQ(duplicate_key(object_with_keys(keys)), first_repeat_by_scan(keys)) << testing::PrintToString(keys);
  }

  std::vector<std::string> record = distinct;
  record.push_back("name");
  record.push_back("name");
  const auto r = read<Sample>(compact(object_with_keys(record)));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "duplicate field `name`");
}

TEST(JsonTest, Writers) {
  Json j = Json::object();
  j["b"] = 1;
  j["a"] = Json::array({1, "x"});
  j["c"] = Json::object();
  EXPECT_EQ(compact(j), R"({"b":1,"a":[1,"x"],"c":{}})");
  EXPECT_EQ(pretty(j), "{\n  \"b\": 1,\n  \"a\": [\n    1,\n    \"x\"\n  ],\n  \"c\": {}\n}");
  // Invalid UTF-8 never makes a writer throw.
  EXPECT_EQ(compact(Json(std::string("a\xff"))), "\"a\xEF\xBF\xBD\"");
}

TEST(JsonTest, Enumerations) {
  using model::Platform;
  struct Case {
    std::string text;
    std::optional<Platform> expected;
  };
  const Case cases[] = {
      {R"("linux-x86-64")", Platform::LinuxX86_64},
      {R"({"darwin-arm64":null})", Platform::DarwinArm64},
      {R"("Linux-x86-64")", std::nullopt},
      {R"("linux-x86_64")", std::nullopt},
      {R"({"win64":1})", std::nullopt},
      {R"({"win64":null,"darwin64":null})", std::nullopt},
      {R"(4)", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto r = read<Platform>(c.text);
    EXPECT_EQ(r.has_value() ? std::optional(*r) : std::nullopt, c.expected) << c.text;
  }
  EXPECT_EQ(read<model::InstallKind>(R"("Standard")").error().message(),
            "unknown variant `Standard`, expected one of `standard`, `portable`");
}

}  // namespace
}  // namespace lvkw_core::util::json
