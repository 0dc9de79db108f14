/*
 * Checks how repository settings travel between memory and repos.json in a store's folder. Setting
 * them writes the whole record, and the plain read answers with empty settings when the file is
 * missing or malformed. An update reads strictly instead, passes the value to a callback and
 * writes the result only if both succeed, so a file it cannot understand is left alone. The JSON
 * reader is also tested by itself, as its field errors are what an update reports.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/manager/store.hpp"
#include "core/repos.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_core::repos {
namespace {

using lvkw_test::read_file;

// Pins the exact text: two-space indentation, empty members written out, and no final line break.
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
  // Users' entries keep their given order, while the overrides below come out sorted by key.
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

// Unknown fields are ignored and absent lists default to empty, but null is refused. A repeated
// field is an error.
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
    // Rows refused without a message leave the wording open.
    if (!r && !c.message.empty()) {
      EXPECT_EQ(r.error().message(), c.message) << c.text;
    }
  }
  // The table shows only that a repeated key is accepted; this shows which value wins.
  EXPECT_EQ(util::json::read<RepoSettings>(R"({"overrides": {"r": true, "r": false}})")->overrides.at("r"), false);
}

// One bad user entry discards the whole record, including the valid approved host.
TEST(RepoSettingsTest, UnreadableFileReadsAsEmpty) {
  lvkw_test::TempDir tmp;
  tmp.write("data/repos.json", R"({"approvedHosts": ["a"], "user": [{"name": "x"}]})");
  EXPECT_EQ(manager::Store(tmp / "data").repo_settings(), RepoSettings{});
}

TEST(RepoSettingsTest, UpdateReadsStrictlyAndWritesOnlyWhatItChanged) {
  const std::string mine = R"({"user": [{"name": "Mine", "url": "https://m.example/index.xml"}]})";
  // Lacks the url, so a strict read fails.
  const std::string refused = R"({"user": [{"name": "Mine"}], "approvedHosts": ["dl.example.org"]})";
  struct Row {
    std::optional<std::string> file;  // none: no repos.json
    bool refuse_change;
    std::string error;  // empty: succeeds
    std::vector<std::string> hosts;
  };
  const std::vector<Row> rows = {
      {std::nullopt, false, "", {"h.example"}},
      {mine, false, "", {"h.example"}},
      {mine, true, "unsupported: no", {}},
      // Starting from the empty value would drop the user's repository.
      {refused, false, "parse repos.json: missing field `url`", {}},
  };
  for (const auto& row : rows) {
    lvkw_test::TempDir tmp;
    const manager::Store store(tmp / "data");
    if (row.file) tmp.write("data/repos.json", *row.file);
    bool called = false;
    // The return type is spelled out because the two return statements have no common type to
    // deduce.
    const auto r = store.update_repo_settings([&](RepoSettings& s) -> Result<void> {
      called = true;
      if (row.refuse_change) return std::unexpected(Error::unsupported("no"));
      s.approved_hosts.push_back("h.example");
      return {};
    });
    const std::string label = row.file.value_or("(none)");
    if (!row.error.empty()) {
      ASSERT_FALSE(r) << label;
      EXPECT_EQ(r.error().message(), row.error) << label;
      // Rows that expect an error must supply a file, since it is dereferenced here.
      EXPECT_EQ(read_file(tmp / "data" / "repos.json"), *row.file) << label;
      // Only the writers' lock file beside it: no temporary, no copy.
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp / "data"), {}), 2) << label;
      EXPECT_TRUE(std::filesystem::exists(tmp / "data" / "repos.json.lock")) << label;
      // The callback runs only when the read succeeded, so it was reached only if the refusal is
      // its own.
      EXPECT_EQ(called, row.refuse_change) << label;
      continue;
    }
    ASSERT_TRUE(r) << label;
    EXPECT_EQ(r->approved_hosts, row.hosts) << label;
    EXPECT_EQ(store.repo_settings(), *r) << label;
    EXPECT_EQ(r->user.size(), row.file ? 1u : 0u) << label;
  }
}

// Each update reads, changes and rewrites the whole file. Without locking, two threads could start
// from the same list and one entry would be lost.
TEST(RepoSettingsTest, ConcurrentUpdatesAllLand) {
  lvkw_test::TempDir tmp;
  constexpr int kThreads = 6;
  constexpr int kEach = 15;
  {
    // The threads are joined when this vector leaves the inner block, so all 6 * 15 = 90 updates
    // are finished before the count.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The thread number is copied because the loop variable changes while threads run.
      threads.emplace_back([&, t] {
        const manager::Store store(tmp / "data");  // a store of its own, as each command opens one
        for (int i = 0; i < kEach; ++i) {
          const auto r = store.update_repo_settings([&](RepoSettings& s) {
            s.user.push_back({fmt::format("r{}-{}", t, i), fmt::format("https://r{}-{}.example/index.xml", t, i)});
            return Result<void>{};
          });
          EXPECT_TRUE(r);
        }
      });
    }
  }
  EXPECT_EQ(manager::Store(tmp / "data").repo_settings().user.size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace lvkw_core::repos
