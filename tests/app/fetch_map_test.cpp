/*
 * Feeds JSON maps to the code that scripts a FakeFetcher and checks what the fetcher then answers.
 * A map enters through fetch_map_from, read_fetch_map or set_fetch_entry, and the result comes
 * back out of get, compared as a whole Result or by its error text. The first three tests exercise
 * the `${NAME}` replacement by itself, on one text and on a JSON tree, before later ones use it
 * inside a map. Environment variables and the approved host list belong to the whole process, so
 * tests set the state they rely on instead of assuming it.
 */
#include "tests/support/fetch_map.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "core/build_config.hpp"
#include "core/net/policy.hpp"
#include "tests/support/env_names.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/gate.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_test {
namespace {

using lvkw_core::Error;
using lvkw_core::Result;
using lvkw_core::util::json::Json;
using namespace std::chrono_literals;

constexpr std::uint64_t kMapLimit = 1 << 20;
constexpr std::string_view kMapUrl = "https://github.com/a/b/raw/main/index.xml";

// A relative `file` in the map is looked up under tmp. This returns a pointer, so it cannot use
// ASSERT_TRUE, which returns nothing; a refused map is recorded as a failure and an empty fetcher
// is handed back, which keeps the caller's dereference valid.
std::shared_ptr<FakeFetcher> fetcher_of_map(const Json& map, const TempDir& tmp) {
  auto fetcher = fetch_map_from(map, tmp.path());
  // The streamed part runs only when the check fails, so error() is not called on a result that
  // holds a fetcher.
  EXPECT_TRUE(fetcher) << fetcher.error();
  return fetcher ? *fetcher : std::make_shared<FakeFetcher>();
}

TEST(EnvNamesTest, ReplacesNamesFromTheEnvironmentAndTheBuild) {
  EnvVar world("LVKW_WORLD_TEST_DIR", "/srv/world");
  struct Case {
    std::string text;
    std::string expanded;
  };
  // Replacement works on `${...}` alone and can happen several times in one text: the third row
  // becomes "a" + "/srv/world" + "b" + "/srv/world". A `$` without a brace stays as written, even
  // before a name that is likely to be set, such as HOME. LVKW_MAKER_INDEX takes its value from
  // the build configuration.
  const Case cases[] = {
      {"${LVKW_WORLD_TEST_DIR}/a.xml", "/srv/world/a.xml"},
      {"${LVKW_MAKER_INDEX}", std::string(lvkw_core::build_config::kMakerIndexUrl)},
      {"a${LVKW_WORLD_TEST_DIR}b${LVKW_WORLD_TEST_DIR}", "a/srv/worldb/srv/world"},
      {"$HOME and $ alone", "$HOME and $ alone"},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto got = expand_names(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error();
    EXPECT_EQ(*got, c.expanded) << c.text;
  }
}

TEST(EnvNamesTest, RefusesWhatItCannotReplaceNamingIt) {
  // nullopt stands for no value, so the refusal does not depend on the shell that starts the
  // tests.
  EnvVar unset("LVKW_UNSET_FOR_TEST", std::nullopt);
  struct Case {
    std::string text;
    std::string named;
  };
  // `named` is a piece the error text must contain. An empty name, a name that starts with a digit
  // and a missing closing brace are refused as well as an unset variable; "${HOME" fails for its
  // form, whatever HOME holds.
  const Case cases[] = {
      {"https://x/${LVKW_UNSET_FOR_TEST}", "LVKW_UNSET_FOR_TEST"},
      {"${}", "${}"},
      {"${1X}", "1X"},
      {"${HOME", "without"},
  };
  for (const auto& c : cases) {
    auto got = expand_names(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_NE(got.error().find(c.named), std::string::npos) << got.error();
  }
}

TEST(EnvNamesTest, ExpandsKeysAndEveryNestedText) {
  EnvVar world("LVKW_WORLD_TEST_DIR", "/srv/world");
  // The name appears once as a key and once inside an array two levels down. The 5 and the null
  // beside it must come through unchanged.
  const Json in = {{"${LVKW_WORLD_TEST_DIR}", {{"list", {"${LVKW_WORLD_TEST_DIR}", 5, nullptr}}}}};
  auto got = expand_names_in(in);
  ASSERT_TRUE(got) << got.error();
  // The parentheses keep the macro from splitting the braces into arguments at their commas.
  EXPECT_EQ(*got, (Json{{"/srv/world", {{"list", {"/srv/world", 5, nullptr}}}}}));
}

TEST(FetchMapTest, EachEntryFormGivesItsAnswer) {
  TempDir tmp;
  tmp.write("docs/index.xml", "<index version=\"1\"/>");
  struct Case {
    Json entry;
    Result<std::string> answer;
  };
  const std::string url(kMapUrl);
  const Case cases[] = {
      {{{"body", "plain text"}}, "plain text"},
      {{{"file", "docs/index.xml"}}, "<index version=\"1\"/>"},
      {{{"error", {{"kind", "network"}, {"text", "connection refused"}}}},
       std::unexpected(Error::network("connection refused"))},
      {{{"error", {{"kind", "host_not_allowed"}, {"text", "evil.example"}}}},
       std::unexpected(Error::host_not_allowed("evil.example"))},
      {{{"error", {{"kind", "cancelled"}, {"text", "cancelled"}}}}, std::unexpected(Error::cancelled("cancelled"))},
      {{{"error", {{"kind", "other"}, {"text", "odd"}}}}, std::unexpected(Error::other("odd"))},
      {{{"status", 503}}, std::unexpected(Error::network(url + ": HTTP 503"))},
  };
  for (const auto& c : cases) {
    auto fetcher = fetcher_of_map(Json{{url, c.entry}}, tmp);
    EXPECT_EQ(fetcher->get(url, kMapLimit), c.answer) << c.entry;
  }
}

TEST(FetchMapTest, Status404ReadsAsAnAddressNobodyServes) {
  TempDir tmp;
  auto fetcher = fetcher_of_map(Json{{std::string(kMapUrl), {{"status", 404}}}}, tmp);
  // This address is not in the map. It must fail in the same way as the entry with status 404, so
  // a map can leave an address out or list it as 404 with the same effect.
  const std::string other = "https://github.com/nobody/here.xml";
  EXPECT_EQ(fetcher->get(kMapUrl, kMapLimit), Result<std::string>(std::unexpected(Error::network(std::string(kMapUrl) + ": HTTP 404"))));
  EXPECT_EQ(fetcher->get(other, kMapLimit), Result<std::string>(std::unexpected(Error::network(other + ": HTTP 404"))));
}

TEST(FetchMapTest, ExpandsNamesInAddressesAndPaths) {
  TempDir tmp;
  tmp.write("world/maker.xml", "maker");
  EnvVar world("LVKW_WORLD_TEST_DIR", (tmp / "world").string());
  auto fetcher = fetcher_of_map(Json{{"${LVKW_MAKER_INDEX}", {{"file", "${LVKW_WORLD_TEST_DIR}/maker.xml"}}}}, tmp);
  // Asking for the built-in address itself shows that the key was expanded before the lookup; the
  // body shows the same for the path.
  EXPECT_EQ(fetcher->get(lvkw_core::build_config::kMakerIndexUrl, kMapLimit), Result<std::string>("maker"));
}

TEST(FetchMapTest, DelayMsHoldsTheAnswer) {
  TempDir tmp;
  auto fetcher = fetcher_of_map(Json{{std::string(kMapUrl), {{"body", "late"}, {"delayMs", 40}}}}, tmp);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(fetcher->get(kMapUrl, kMapLimit), Result<std::string>("late"));
  // Just the lower bound is checked, since a busy machine may add to the 40 ms but cannot shorten
  // them.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 40ms);
}

TEST(FetchMapTest, RefusesMapsItCannotServeNamingWhy) {
  EnvVar unset("LVKW_UNSET_FOR_TEST", std::nullopt);
  TempDir tmp;
  const std::string url(kMapUrl);
  struct Case {
    Json map;
    std::string named;
  };
  // Each row has one defect, and its message must name the address, the field or the variable at
  // fault. An entry with no fields gives no answer, while one with both `body` and `file` gives
  // two. A `status` of 200 is refused like the text "404", and the missing file is reported while
  // the map is read, before a get is made.
  const Case cases[] = {
      {{{url, {{"body", "${LVKW_UNSET_FOR_TEST}"}}}}, "LVKW_UNSET_FOR_TEST"},
      {{{"https://x/${LVKW_UNSET_FOR_TEST}", {{"body", "x"}}}}, "LVKW_UNSET_FOR_TEST"},
      {{{url, {{"redirect", "https://elsewhere/"}}}}, url + ": unknown entry form `redirect`"},
      {{{url, {{"body", "a"}, {"file", "b"}}}}, "both `body` and `file`"},
      {{{url, Json::object()}}, url + ": no answer"},
      {{{url, "just text"}}, "an entry is an object"},
      {{{url, {{"error", {{"kind", "timeout"}, {"text", "t"}}}}}}, "unknown error kind \"timeout\""},
      {{{url, {{"error", "network"}}}}, "`error` is {\"kind\", \"text\"}"},
      {{{url, {{"status", 200}}}}, "`status`"},
      {{{url, {{"status", "404"}}}}, "`status`"},
      {{{url, {{"body", "x"}, {"delayMs", -1}}}}, "`delayMs`"},
      {{{url, {{"file", "missing.xml"}}}}, "cannot read"},
      {{{"hostPolicy", "yes"}}, "`hostPolicy`"},
      {Json::array(), "not a JSON object"},
  };
  for (const auto& c : cases) {
    auto fetcher = fetch_map_from(c.map, tmp.path());
    ASSERT_FALSE(fetcher) << c.map;
    EXPECT_NE(fetcher.error().find(c.named), std::string::npos) << fetcher.error();
  }
}

TEST(FetchMapTest, ReadsAFileAndRefusesAnAddressGivenTwice) {
  TempDir tmp;
  tmp.write("w/doc.xml", "doc");
  // "doc.xml" is found beside the map, in w/, and not in the root of the temporary folder.
  const auto good = tmp.write("w/fetch.json", R"({"https://github.com/a.xml": {"file": "doc.xml"}})");
  auto fetcher = read_fetch_map(good);
  ASSERT_TRUE(fetcher) << fetcher.error();
  EXPECT_EQ((*fetcher)->get("https://github.com/a.xml", kMapLimit), Result<std::string>("doc"));

  // A parsed JSON object keeps one value per key, so a repeated address has to be noticed during
  // parsing. Afterwards one of the bodies "1" and "2" would be lost without a trace.
  const auto twice = tmp.write("w/twice.json", R"({"https://github.com/a.xml": {"body": "1"},
                                                   "https://github.com/a.xml": {"body": "2"}})");
  auto refused = read_fetch_map(twice);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("https://github.com/a.xml: given twice"), std::string::npos) << refused.error();

  auto broken = read_fetch_map(tmp.write("w/broken.json", "{"));
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("broken.json"), std::string::npos) << broken.error();
}

TEST(FetchMapTest, HostPolicyRefusesAnUnapprovedHostWhenItAnswers) {
  TempDir tmp;
  // The approved list is shared by the process, so the test starts from an empty one. The
  // github.com address is answered even then.
  lvkw_core::net::set_approved_hosts({});
  const std::string outside = "https://mirror.example.org/index.xml";
  auto fetcher = fetcher_of_map(Json{{"hostPolicy", true}, {outside, {{"body", "x"}}}, {std::string(kMapUrl), {{"body", "ok"}}}}, tmp);
  EXPECT_EQ(fetcher->get(kMapUrl, kMapLimit), Result<std::string>("ok"));
  const auto refused = fetcher->get(outside, kMapLimit);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Error::Kind::HostNotAllowed);

  // Approved later: the policy is applied when the call answers.
  lvkw_core::net::set_approved_hosts({"mirror.example.org"});
  EXPECT_EQ(fetcher->get(outside, kMapLimit), Result<std::string>("x"));
  // Emptied again so that the added host does not reach later tests. It also makes the next check
  // meaningful: without `hostPolicy` in the map, the unapproved host is answered.
  lvkw_core::net::set_approved_hosts({});

  auto without = fetcher_of_map(Json{{outside, {{"body", "x"}}}}, tmp);
  EXPECT_EQ(without->get(outside, kMapLimit), Result<std::string>("x"));
}

TEST(FetchMapTest, AnEntryReplacedWhileACallIsHeldAnswersTheNewForm) {
  TempDir tmp;
  auto fetcher = fetcher_of_map(Json{{std::string(kMapUrl), {{"body", "old"}}}}, tmp);
  auto gate = std::make_shared<Gate>();
  fetcher->hold_at(gate);
  auto call = std::async(std::launch::async, [&] { return fetcher->get(kMapUrl, kMapLimit); });
  // The replacement must come after the call has started; otherwise the call could simply find the
  // new entry and the test would prove nothing. The ten-second limit stops the loop if the call
  // does not get that far.
  for (const auto until = std::chrono::steady_clock::now() + 10s;
       fetcher->in_flight() == 0 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::yield();
  }
  ASSERT_EQ(fetcher->in_flight(), 1);
  auto replaced = set_fetch_entry(*fetcher, kMapUrl, Json{{"error", {{"kind", "network"}, {"text", "gone"}}}}, tmp.path());
  ASSERT_TRUE(replaced) << replaced.error();
  gate->open();
  // The call began while the entry said "old" but answers "gone", so the entry is read after the
  // gate opens.
  EXPECT_EQ(call.get(), Result<std::string>(std::unexpected(Error::network("gone"))));

  // An entry without a delay drops the delay of the one it replaces.
  fetcher->hold_at(nullptr);
  // 600000 ms is ten minutes. If the delay survived the second replacement, the call would run far
  // past the 30 s allowed below, a limit that still leaves room for a slow machine.
  ASSERT_TRUE(set_fetch_entry(*fetcher, kMapUrl, Json{{"body", "slow"}, {"delayMs", 600000}}, tmp.path()));
  ASSERT_TRUE(set_fetch_entry(*fetcher, kMapUrl, Json{{"body", "new"}}, tmp.path()));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(fetcher->get(kMapUrl, kMapLimit), Result<std::string>("new"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

}  // namespace
}  // namespace lvkw_test
