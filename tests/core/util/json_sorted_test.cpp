#include "core/util/json.hpp"

#include <gtest/gtest.h>

namespace lvkw_core::util::json {
namespace {

TEST(JsonSortedTest, KeysInByteOrderLaterValueWins) {
  const std::pair<const char*, const char*> cases[] = {
      {R"(5)", R"(5)"},
      {R"("b")", R"("b")"},
      {R"({})", R"({})"},
      {R"([])", R"([])"},
      {R"({"b":1,"a":2,"B":3,"":4})", R"({"":4,"B":3,"a":2,"b":1})"},
      // Byte order: upper case before lower case, UTF-8 after ASCII.
      {R"({"\u00e4":1,"z":2,"Z":3})", R"({"Z":3,"z":2,"ä":1})"},
      {R"({"k":1,"j":0,"k":2,"k":3})", R"({"j":0,"k":3})"},
      {R"({"o":{"y":[{"d":1,"c":{"f":1,"e":2}}],"x":null},"n":[3,1,2]})",
       R"({"n":[3,1,2],"o":{"x":null,"y":[{"c":{"e":2,"f":1},"d":1}]}})"},
      {R"({"a":{"z":1},"a":{"y":2,"x":3,"y":4}})", R"({"a":{"x":3,"y":4}})"},
  };
  for (const auto& [in, out] : cases) {
    const auto value = parse(in);
    ASSERT_TRUE(value.has_value()) << in;
    const Json result = sorted(*value);
    EXPECT_EQ(compact(result), out) << in;
    EXPECT_FALSE(duplicate_key(result).has_value()) << in;
    EXPECT_EQ(sorted(result), result) << in;
  }
}

}  // namespace
}  // namespace lvkw_core::util::json
