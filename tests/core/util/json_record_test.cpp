#include "core/util/json_record.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/model.hpp"

namespace lvkw_core::util::json {
namespace {

struct Inner {
  std::string tag;
  friend bool operator==(const Inner&, const Inner&) = default;
  static JResult<Inner> from_json(const Json& v);
};
constexpr auto kInnerFields = fields(required("tag", &Inner::tag));
JResult<Inner> Inner::from_json(const Json& v) { return read_record<Inner>(v, kInnerFields); }
Json to_json(const Inner& inner) { return write_record(inner, kInnerFields); }

struct RecordSample {
  std::string name;
  std::uint32_t count = 7;
  std::optional<std::string> note{};
  model::Status status = model::Status::Unknown;
  std::vector<std::pair<std::string, std::string>> pairs{};
  std::map<std::string, bool> flags{};
  std::optional<Inner> inner{};
  friend bool operator==(const RecordSample&, const RecordSample&) = default;
};

// The keys on purpose out of the members' order: the table decides.
constexpr auto kSampleFields = fields(required("name", &RecordSample::name), optional("note", &RecordSample::note),
                                      defaulted("count", &RecordSample::count), defaulted("status", &RecordSample::status),
                                      defaulted("pairs", &RecordSample::pairs), defaulted("flags", &RecordSample::flags),
                                      optional("inner", &RecordSample::inner));

TEST(JsonRecordTest, WritesEveryKeyInTableOrder) {
  struct Case {
    RecordSample sample;
    std::string text;
  };
  const Case cases[] = {
      {RecordSample{.name = "a"},
       R"({"name":"a","note":null,"count":7,"status":"unknown","pairs":[],"flags":{},"inner":null})"},
      {RecordSample{.name = "b\xff",
              .count = 0,
              .note = "n",
              .status = model::Status::UpToDate,
              .pairs = {{"x", "1"}, {"y", ""}},
              .flags = {{"z", true}, {"a", false}},
              .inner = Inner{"t"}},
       "{\"name\":\"b\xef\xbf\xbd\",\"note\":\"n\",\"count\":0,\"status\":\"up_to_date\","
       R"("pairs":[["x","1"],["y",""]],"flags":{"a":false,"z":true},"inner":{"tag":"t"}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(compact(write_record(c.sample, kSampleFields)), c.text);
}

TEST(JsonRecordTest, ReadsByEachFieldsRule) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads as `expected`
    RecordSample expected;
  };
  const RecordSample start{.name = "", .count = 3, .status = model::Status::Foreign};
  const Case cases[] = {
      // Missing defaulted keys keep the start record's values; missing or
      // null optional keys give none; unknown keys are passed over.
      {R"({"name":"a"})", "", RecordSample{.name = "a", .count = 3, .status = model::Status::Foreign}},
      {R"({"name":"a","note":null,"inner":null,"other":[1]})", "",
       RecordSample{.name = "a", .count = 3, .status = model::Status::Foreign}},
      {R"({"inner":{"tag":"t"},"name":"a","count":0,"status":"up_to_date","pairs":[["x","1"]],"flags":{"k":true}})",
       "",
       RecordSample{.name = "a",
              .count = 0,
              .status = model::Status::UpToDate,
              .pairs = {{"x", "1"}},
              .flags = {{"k", true}},
              .inner = Inner{"t"}}},
      {R"({"note":"n"})", "missing field `name`", {}},
      {R"({"name":null})", "invalid type: null, expected a string", {}},
      {R"({"name":"a","count":null})", "invalid type: null, expected u32", {}},
      {R"({"name":"a","note":5})", "invalid type: integer `5`, expected a string", {}},
      {R"({"name":"a","status":"gone"})",
       "unknown variant `gone`, expected one of `not_installed`, `up_to_date`, `update_available`, "
       "`newer_than_online`, `unknown`, `foreign`, `unsupported`",
       {}},
      {R"({"name":"a","pairs":[["x"]]})", "invalid length 1, expected a tuple of size 2", {}},
      {R"({"name":"a","inner":{}})", "missing field `tag`", {}},
      // The first failing field in table order names the error, wherever
      // its key stands in the text.
      {R"({"count":-1,"note":5})", "missing field `name`", {}},
      {R"({"count":-1,"name":"a","note":5})", "invalid type: integer `5`, expected a string", {}},
      {R"({"name":"a","name":"b"})", "duplicate field `name`", {}},
      {R"(["a"])", "invalid type: sequence, expected a map", {}},
  };
  for (const auto& c : cases) {
    auto value = parse(c.text);
    ASSERT_TRUE(value) << c.text;
    const auto r = read_record(*value, kSampleFields, start);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().message();
      EXPECT_EQ(*r, c.expected) << c.text;
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error().message(), c.error) << c.text;
    }
  }
}

// A variant written as its tag and the fields of its alternative.
struct Put {
  std::string target;
  std::optional<std::uint64_t> size{};
  friend bool operator==(const Put&, const Put&) = default;
};
struct Drop {
  friend bool operator==(const Drop&, const Drop&) = default;
};
using Op = std::variant<Put, Drop, RecordSample>;
constexpr std::array<std::string_view, 3> kOpTags{"put", "drop", "sample"};
constexpr auto kOpFields =
    std::tuple{fields(required("target", &Put::target), optional("size", &Put::size)), fields(), kSampleFields};

Json write_op(const Op& op) {
  Json j = Json::object({{"op", kOpTags[op.index()]}});
  write_alternative(j, op, kOpFields);
  return j;
}

JResult<Op> read_op(const Json& v) {
  RecordReader r(v);
  const auto tag = r.required<std::string>("op");
  const auto at = std::find(kOpTags.begin(), kOpTags.end(), tag);
  if (at == kOpTags.end()) return std::unexpected(JsonError{"bad tag"});
  Op op = read_alternative<Op>(static_cast<std::size_t>(at - kOpTags.begin()), r, kOpFields);
  return r.finish(std::move(op));
}

TEST(JsonRecordTest, VariantsRoundTripThroughTheirAlternativesTables) {
  struct Case {
    Op op;
    std::string text;
  };
  const Case cases[] = {
      {Put{.target = "a/b", .size = 5}, R"({"op":"put","target":"a/b","size":5})"},
      {Put{.target = "c"}, R"({"op":"put","target":"c","size":null})"},
      {Drop{}, R"({"op":"drop"})"},
      {RecordSample{.name = "s", .flags = {{"f", true}}},
       R"({"op":"sample","name":"s","note":null,"count":7,"status":"unknown","pairs":[],"flags":{"f":true},"inner":null})"},
  };
  for (const auto& c : cases) {
    const std::string text = compact(write_op(c.op));
    EXPECT_EQ(text, c.text);
    auto value = parse(text);
    ASSERT_TRUE(value);
    const auto back = read_op(*value);
    ASSERT_TRUE(back.has_value()) << text << ": " << back.error().message();
    EXPECT_EQ(*back, c.op) << text;
  }
  // An alternative's own rules hold behind the tag.
  const auto missing = read_op(*parse(R"({"op":"put","size":1})"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "missing field `target`");
}

}  // namespace
}  // namespace lvkw_core::util::json
