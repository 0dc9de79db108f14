#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/manager.hpp"
#include "core/repos.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_core::repos {
namespace {

using lvkw_test::read_file;

TEST(RepoSettingsTest, StoreWritesTheRecordByteForByte) {
  lvkw_test::TempDir tmp;
  const manager::Store store(tmp / "data");
  EXPECT_EQ(store.repo_settings(), RepoSettings{});
  ASSERT_TRUE(store.set_repo_settings({}));
  EXPECT_EQ(read_file(tmp / "data" / "repos.json"), R"({
  "user": [],
  "overrides": {},
  "approvedHosts": []
})");

  RepoSettings s;
  s.user = {{"Zed", "https://z.example/index.xml"}, {"Äpfel", "https://a.example/index.xml"}};
  s.overrides = {{"repo-bbbbbbbbbbbb", false}, {"repo-aaaaaaaaaaaa", true}};
  s.approved_hosts = {"dl.example.org"};
  ASSERT_TRUE(store.set_repo_settings(s));
  EXPECT_EQ(read_file(tmp / "data" / "repos.json"), R"({
  "user": [
    {
      "name": "Zed",
      "url": "https://z.example/index.xml"
    },
    {
      "name": "Äpfel",
      "url": "https://a.example/index.xml"
    }
  ],
  "overrides": {
    "repo-aaaaaaaaaaaa": true,
    "repo-bbbbbbbbbbbb": false
  },
  "approvedHosts": [
    "dl.example.org"
  ]
})");
  EXPECT_EQ(store.repo_settings(), s);
}

TEST(RepoSettingsTest, Reader) {
  struct Case {
    std::string text;
    bool ok;
    std::string message;  // when refused
  };
  const std::vector<Case> cases = {
      {R"({})", true, ""},
      {R"({"user": [{"name": "a", "url": "u", "x": 1}], "more": 1})", true, ""},
      {R"({"overrides": {"r": true, "r": false}})", true, ""},  // a map: the later key counts
      {R"({"user": [{"name": "a"}]})", false, "missing field `url`"},
      {R"({"user": [{"name": "a", "url": "u", "url": "v"}]})", false, "duplicate field `url`"},
      {R"({"user": [], "user": []})", false, "duplicate field `user`"},
      {R"({"user": null})", false, ""},
      {R"({"overrides": {"r": null}})", false, ""},
      {R"({"approvedHosts": "h"})", false, ""},
      {R"({"user": [{"name": 1, "url": "u"}]})", false, ""},
  };
  for (const auto& c : cases) {
    const auto r = util::json::read<RepoSettings>(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
    if (!r && !c.message.empty()) {
      EXPECT_EQ(r.error().message(), c.message) << c.text;
    }
  }
  EXPECT_EQ(util::json::read<RepoSettings>(R"({"overrides": {"r": true, "r": false}})")->overrides.at("r"), false);
}

TEST(RepoSettingsTest, UnreadableFileReadsAsEmpty) {
  lvkw_test::TempDir tmp;
  tmp.write("data/repos.json", R"({"approvedHosts": ["a"], "user": [{"name": "x"}]})");
  EXPECT_EQ(manager::Store(tmp / "data").repo_settings(), RepoSettings{});
}

}  // namespace
}  // namespace lvkw_core::repos
