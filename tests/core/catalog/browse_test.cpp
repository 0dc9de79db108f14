/*
 * Checks browse(), which turns a catalog, an installation folder, a list of pinned ids and a query
 * into one page of rows with facets and counts. The BrowseTest fixture builds a catalog in memory,
 * then a registry and one plugin file on disk, and run() queries them; most checks compare the row
 * ids, in order, with a written-out list. Because the tests share this setup, a package added or
 * renamed in SetUp shifts expected orders, totals and facet counts in several of them. The
 * remaining tests need no fixture: they cover page size limits, reading a BrowseQuery from JSON,
 * and the small text helpers.
 */
#include "core/catalog/browse.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "core/catalog/catalog.hpp"
#include "core/registry/registry.hpp"
#include "tests/support/components.hpp"
#include "tests/support/fake_reaper.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_core::browse {
namespace {

namespace fs = std::filesystem;
using lvkw_test::install_at;
using catalog::Catalog;
using lvkw_test::maker_index;
using lvkw_test::package;
using lvkw_test::reateam_index;
using lvkw_test::reg_spec;
using lvkw_test::release;
using lvkw_test::third_party_index;
using lvkw_test::write_file;
using model::ComponentKind;
using model::Status;

// Keeps the page order, so a single comparison checks both which rows came back and how they were
// sorted.
std::vector<std::string> ids(const BrowsePage& page) {
  std::vector<std::string> out;
  for (const auto& row : page.rows) out.push_back(row.id);
  return out;
}

// A small catalog in one installation: every status the browser can show,
// both built-in indexes, and two other repositories that carry one name.
class BrowseTest : public testing::Test {
 protected:
  // A row's status comes from three things prepared here: the releases in the catalog, the
  // versions in the registry, and the files under res_. Eleven components go in, but only eight
  // show up in a plain query.
  void SetUp() override {
    res_ = tmp_ / "res";
    fs::create_directories(res_);
    auto& cs = catalog_.components;
    // REAPER and ReaPack do not come from an index here, and neither appears in the expected
    // pages. They are in the catalog to show that browsing leaves them out.
    cs.push_back(package("reaper", model::ReaperPage{}, {release("7.30", {""})}, ComponentKind::Reaper));
    cs.push_back(package("ext:reapack", model::Github{"cfillion/reapack"}, {release("1.2.5", {"UserPlugins/r.so"})},
                         ComponentKind::Extension));

    // Offered as 2.1 and registered further down as 2.0, which makes it the update that is
    // counted, as it is not pinned.
    auto sws = package("ext:sws.ext", reateam_index(), {release("2.1", {"UserPlugins/sws.so"})}, ComponentKind::Extension);
    sws.name = "SWS Extension";
    sws.category = "Extensions";
    cs.push_back(sws);
    auto known = package("ext:known.ext", reateam_index(), {release("1.0", {"UserPlugins/known.so"})},
                         ComponentKind::Extension);
    known.name = "Known";
    cs.push_back(known);
    auto echo = package("pkg:Lumivester ReaScripts/Tools/echo.lua", maker_index(), {release("1.0", {"Effects/echo.jsfx"})},
                        ComponentKind::Effect);
    // The literal is split because "c" is a hex digit: written in one piece, the escape \x89 would
    // swallow it. The same holds for the other split literals in these tests.
    echo.name = "\xC3\x89" "cho Delay";  // "Écho Delay"
    // The line breaks and runs of blanks test the collapsing of descriptions, and the two words at
    // the end let the "beta alpha" searches find this package.
    echo.description = "An echo\n\n  effect   with   BETA alpha";
    echo.homepage = "https://echo.example/";
    echo.lumivester = true;
    cs.push_back(echo);
    // One package with a stable and a pre-release, then one with nothing but a pre-release. The
    // second has nothing to offer while pre-releases are off, so it is missing from the default
    // pages.
    cs.push_back(package("pkg:Lumivester ReaScripts/Tools/pre.lua", maker_index(),
                         {release("1.0", {"Scripts/pre.lua"}, false), release("2.0beta", {"Scripts/pre.lua"}, true)}));
    cs.push_back(package("pkg:Lumivester ReaScripts/Tools/preonly.lua", maker_index(),
                         {release("0.1beta", {"Scripts/preonly.lua"}, true)}));

    // This package and the next mirror each other: the name of each starts with the word that the
    // other has as its description. Both match a search for the two words, so only the word order
    // decides which comes first.
    auto beta = package("pkg:Third Party/Cat/beta tool.lua", third_party_index(), {release("1.0", {"Scripts/TP/b.lua"})});
    beta.description = "alpha";
    cs.push_back(beta);
    auto alpha = package("pkg:Third Party/Cat/alpha-something.lua", third_party_index(),
                         {release("1.0", {"Scripts/TP/a.lua"})});
    alpha.description = "beta";
    cs.push_back(alpha);
    // Same index name, other address. The "Third Party" facet counts 4 with this one, so facets
    // group by name and not by address.
    auto twin = third_party_index();
    twin.url = "https://mirror.example/index.xml";
    cs.push_back(package("pkg:Third Party/Cat/twin.lua", twin, {release("1.0", {"Scripts/TP/t.lua"})},
                         ComponentKind::Theme));
    cs.push_back(package("pkg:Third Party/Cat/held.lua", third_party_index(), {release("1.0", {"Scripts/TP/h.lua"})}));

    // Both layers are checked, the result and what it holds, because the upserts below dereference
    // them.
    auto reg = registry::Registry::open(res_, true);
    ASSERT_TRUE(reg && *reg);
    // Against the offered releases, 2.0 is behind 2.1 (update), 1.0 equals 1.0 (up to date) and
    // v0.9 is behind 1.0 (update, but pinned).
    for (const auto& spec : {reg_spec("ReaTeam Extensions", "Extensions", "sws.ext", "2.0", {"UserPlugins/sws.so"}),
                             reg_spec("Third Party", "Cat", "beta tool.lua", "1.0", {"Scripts/TP/b.lua"}),
                             reg_spec("Third Party", "Cat", "held.lua", "v0.9", {"Scripts/TP/h.lua"})}) {
      ASSERT_TRUE((*reg)->upsert(spec));
    }
    // A file on disk that no registry entry owns: this is what gives "Known" the status Unknown,
    // installed but without a version.
    write_file(res_ / "UserPlugins/known.so", "so");
  }

  // The installation is described anew on each call, and the pinned list is the fixture's, so a
  // test changes results by changing res_, catalog_ or the query.
  BrowsePage run(BrowseQuery q, bool include_pre = false) {
    return browse(catalog_, install_at(res_), pinned_, include_pre, q);
  }

  lvkw_test::TempDir tmp_;
  fs::path res_;
  Catalog catalog_;
  // The pin does not hide the update: the package still sorts and filters as an update, and is
  // only left out of the update count.
  std::vector<std::string> pinned_ = {"pkg:Third Party/Cat/held.lua"};
};

TEST_F(BrowseTest, NoSearchRanksByStatusThenName) {
  // A text of nothing but white space must behave exactly like no text at all.
  for (const std::string text : {"", "  \t\n"}) {
    const auto page = run({.text = text});
    EXPECT_EQ(ids(page), (std::vector<std::string>{
                             // updates (the pinned one too), then what is installed, then the rest, by name
                             "pkg:Third Party/Cat/held.lua", "ext:sws.ext", "pkg:Third Party/Cat/beta tool.lua",
                             "ext:known.ext", "pkg:Third Party/Cat/alpha-something.lua", "pkg:Lumivester ReaScripts/Tools/pre.lua",
                             "pkg:Third Party/Cat/twin.lua", "pkg:Lumivester ReaScripts/Tools/echo.lua"}));
    // Eleven components, less REAPER, ReaPack and the package that has only a pre-release.
    EXPECT_EQ(page.total, 8u);
    EXPECT_EQ(page.installed, 3u);  // "Known" is installed without a version text
    EXPECT_EQ(page.updates, 1u);    // the pinned update is not counted
    // Facets are sorted by name, and each list adds up to the total: 2 + 2 + 4 and 1 + 2 + 4 + 1
    // are both 8.
    EXPECT_EQ(page.repos, (std::vector<Facet>{{"Lumivester ReaScripts", 2}, {"ReaTeam Extensions", 2}, {"Third Party", 4}}));
    EXPECT_EQ(page.kinds, (std::vector<Facet>{{"effect", 1}, {"extension", 2}, {"script", 4}, {"theme", 1}}));
  }
}

// Rows are picked by their position in the order NoSearchRanksByStatusThenName expects, so a
// change in sorting breaks this test too. The size is asserted first because the indexes go up to
// 7.
TEST_F(BrowseTest, RowFields) {
  const auto page = run({});
  ASSERT_EQ(page.rows.size(), 8u);
  const BrowseRow& held = page.rows[0];
  EXPECT_EQ(held.installed, "v0.9");  // as the registry stores it
  EXPECT_EQ(held.status, Status::UpdateAvailable);
  EXPECT_TRUE(held.pinned);
  EXPECT_EQ(held.repo, "Third Party");
  EXPECT_EQ(held.category, "Cat");
  const BrowseRow& known = page.rows[3];
  EXPECT_EQ(known.status, Status::Unknown);
  EXPECT_EQ(known.installed, std::nullopt);
  // SetUp gives "Known" no category, and an "ext:" id has no category part as the "pkg:" ids do,
  // so the field stays empty.
  EXPECT_EQ(known.category, std::nullopt);
  const BrowseRow& echo = page.rows[7];
  // Comparing the whole text fixes the key order as well. A missing version is written as null and
  // not left out, the non-ASCII name is not escaped, and the description has its white space
  // collapsed.
  EXPECT_EQ(util::json::compact(to_json(echo)),
            R"({"id":"pkg:Lumivester ReaScripts/Tools/echo.lua","name":"Écho Delay","repo":"Lumivester ReaScripts",)"
            R"("category":"Tools","kind":"effect","description":"An echo effect with BETA alpha","online":"1.0",)"
            R"("installed":null,"status":"not_installed","homepage":"https://echo.example/","pinned":false,"lumivester":true})");
  EXPECT_EQ(page.rows[1].installed, "2.0");
  EXPECT_EQ(page.rows[1].status, Status::UpdateAvailable);
}

// Each word must occur somewhere in the package's texts, not all in the same one. "reateam
// extensions" finds both packages through the repository name, and puts "Known" before "SWS
// Extension" although only the latter has an update: with a search text, status no longer decides
// the order.
TEST_F(BrowseTest, SearchMatchesAllWordsAnywhereAndRanksByTheFirst) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      // beta-tool starts with "beta"; the other two match through their descriptions.
      {"beta alpha",
       {"pkg:Third Party/Cat/beta tool.lua", "pkg:Third Party/Cat/alpha-something.lua",
        "pkg:Lumivester ReaScripts/Tools/echo.lua"}},
      {"ALPHA   beta",
       {"pkg:Third Party/Cat/alpha-something.lua", "pkg:Third Party/Cat/beta tool.lua",
        "pkg:Lumivester ReaScripts/Tools/echo.lua"}},
      {"\xC3\x89" "CHO", {"pkg:Lumivester ReaScripts/Tools/echo.lua"}},  // non-ASCII case folds too
      // In the name (rank 1), then through the category "Tools" (rank 2, "pre.lua" before "écho" by bytes).
      {"tool", {"pkg:Third Party/Cat/beta tool.lua", "pkg:Lumivester ReaScripts/Tools/pre.lua",
                "pkg:Lumivester ReaScripts/Tools/echo.lua"}},
      {"reateam extensions", {"ext:known.ext", "ext:sws.ext"}},
      {"nothing-like-this", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ids(run({.text = c.text})), c.expected);
  }
  // The search changes the facets and counts.
  const auto page = run({.text = "third"});
  // All four packages of the repository match. Two of them have a registered version, and the only
  // update among them is the pinned one, hence 2 and 0.
  EXPECT_EQ(page.repos, (std::vector<Facet>{{"Third Party", 4}}));
  EXPECT_EQ(page.installed, 2u);
  EXPECT_EQ(page.updates, 0u);
}

// Repository, kind and status narrow the rows and the total, while facets and counts describe what
// the text alone matched. That way the other choices stay listed after one is picked.
TEST_F(BrowseTest, FiltersLeaveFacetsAndCountsAlone) {
  struct Case {
    BrowseQuery query;
    std::vector<std::string> expected;
  };
  // Values are compared exactly, so "third party" and "Effect" find nothing. The "updates" filter
  // gives two rows where the count says 1, since it keeps the pinned one; "installed" gives four
  // where the count says 3, since it keeps "Known". Several filters must all hold.
  const std::vector<Case> cases = {
      {{.repo = "Third Party"},
       {"pkg:Third Party/Cat/held.lua", "pkg:Third Party/Cat/beta tool.lua", "pkg:Third Party/Cat/alpha-something.lua",
        "pkg:Third Party/Cat/twin.lua"}},
      {{.repo = "third party"}, {}},
      {{.kind = "effect"}, {"pkg:Lumivester ReaScripts/Tools/echo.lua"}},
      {{.kind = "Effect"}, {}},
      {{.status = "updates"}, {"pkg:Third Party/Cat/held.lua", "ext:sws.ext"}},
      {{.status = "installed"},
       {"pkg:Third Party/Cat/held.lua", "ext:sws.ext", "pkg:Third Party/Cat/beta tool.lua", "ext:known.ext"}},
      {{.status = "not_installed"},
       {"pkg:Third Party/Cat/alpha-something.lua", "pkg:Lumivester ReaScripts/Tools/pre.lua",
        "pkg:Third Party/Cat/twin.lua", "pkg:Lumivester ReaScripts/Tools/echo.lua"}},
      {{.repo = "Third Party", .kind = "script", .status = "installed"},
       {"pkg:Third Party/Cat/held.lua", "pkg:Third Party/Cat/beta tool.lua"}},
  };
  // The unfiltered page is the reference for the facets and counts of every case below.
  const auto all = run({});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query.repo + "|" + c.query.kind + "|" + c.query.status);
    const auto page = run(c.query);
    EXPECT_EQ(ids(page), c.expected);
    EXPECT_EQ(page.total, c.expected.size());
    EXPECT_EQ(page.repos, all.repos);
    EXPECT_EQ(page.kinds, all.kinds);
    EXPECT_EQ(page.installed, all.installed);
    EXPECT_EQ(page.updates, all.updates);
  }
}

TEST_F(BrowseTest, PreReleasesOnlyWhenIncluded) {
  const auto page = run({.text = "pre"}, true);
  ASSERT_EQ(ids(page), (std::vector<std::string>{"pkg:Lumivester ReaScripts/Tools/pre.lua",
                                                  "pkg:Lumivester ReaScripts/Tools/preonly.lua"}));
  EXPECT_EQ(page.rows[0].online, "2.0beta");
  EXPECT_EQ(page.rows[1].online, "0.1beta");
  // at() throws when there is no row, which fails the test instead of reading past the end.
  EXPECT_EQ(run({.text = "pre"}).rows.at(0).online, "1.0");
}

// The window is cut from eight sorted rows, and an offset at or past the end gives an empty page,
// not an error. The last two cases guard against adding offset and limit: (2^64 - 2) + 3 wraps
// round to 1, an end that lies before the start. Total and facets do not depend on the window.
TEST_F(BrowseTest, Paging) {
  struct Case {
    std::uint64_t offset, limit;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {1, 2, {"ext:sws.ext", "pkg:Third Party/Cat/beta tool.lua"}},
      {7, 5, {"pkg:Lumivester ReaScripts/Tools/echo.lua"}},
      {8, 5, {}},
      {std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max(), {}},
      {std::numeric_limits<std::uint64_t>::max() - 1, 3, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    const auto page = run({.offset = c.offset, .limit = c.limit});
    EXPECT_EQ(ids(page), c.expected);
    EXPECT_EQ(page.total, 8u);
    EXPECT_EQ(page.repos.size(), 3u);
  }
}

// The lower-cased texts are made once per catalog and shared by its copies;
// a copy whose components were changed afterwards is still searched by what
// its components say now, and so is the catalog it was copied from.
TEST_F(BrowseTest, SearchTextsFollowTheComponents) {
  EXPECT_EQ(ids(run({.text = "\xC3\x9C" "ber"})), std::vector<std::string>{});  // makes the texts
  // Copied after the first search, so the copy starts out sharing texts that the edits below make
  // outdated.
  Catalog changed = catalog_;
  for (auto& c : changed.components) {
    if (c.id == "pkg:Third Party/Cat/held.lua") c.description = "\xC3\x9C" "BER alles";
    if (c.id == "pkg:Third Party/Cat/alpha-something.lua") c.name = "Zeta";
  }
  const auto found = browse(changed, install_at(res_), pinned_, false, {.text = "\xC3\xBC" "ber"});
  EXPECT_EQ(ids(found), std::vector<std::string>{"pkg:Third Party/Cat/held.lua"});
  EXPECT_EQ(ids(browse(changed, install_at(res_), pinned_, false, {.text = "zeta"})),
            std::vector<std::string>{"pkg:Third Party/Cat/alpha-something.lua"});
  // The renamed package no longer matches, although its id still contains "alpha": ids are not
  // searched.
  EXPECT_EQ(ids(browse(changed, install_at(res_), pinned_, false, {.text = "alpha"})),
            (std::vector<std::string>{"pkg:Third Party/Cat/beta tool.lua", "pkg:Lumivester ReaScripts/Tools/echo.lua"}));
  // The catalog copied from must not pick up texts made for the changed copy.
  EXPECT_EQ(ids(run({.text = "\xC3\xBC" "ber"})), std::vector<std::string>{});
  EXPECT_EQ(ids(run({.text = "alpha"})),
            (std::vector<std::string>{"pkg:Third Party/Cat/alpha-something.lua", "pkg:Third Party/Cat/beta tool.lua",
                                      "pkg:Lumivester ReaScripts/Tools/echo.lua"}));
}

// The registry is read again whenever its files changed since the last
// query: a version text of the same length written at once, a file that
// another package now owns, and a registry that went away all show on the
// next query, and again on the one after.
TEST_F(BrowseTest, RegistryChangesShowAtOnce) {
  // Returns a copy, so the page passed in may be a temporary. A missing row is reported as a
  // failure and answered with a blank row, which lets the remaining checks run.
  const auto row_of = [](const BrowsePage& page, std::string_view id) {
    for (const auto& row : page.rows) {
      if (row.id == id) return row;
    }
    ADD_FAILURE() << "no row " << id;
    return BrowseRow{};
  };
  // These first queries read the registry before it changes, so anything kept from them would show
  // up as a stale answer later.
  EXPECT_EQ(row_of(run({}), "pkg:Third Party/Cat/held.lua").installed, "v0.9");
  EXPECT_EQ(row_of(run({}), "ext:known.ext").status, Status::Unknown);
  {
    // Opened in a block of its own, so that the handle is gone before the next query.
    auto reg = registry::Registry::open(res_, false);
    ASSERT_TRUE(reg && *reg);
    // "v1.0" is as long as "v0.9", so the change cannot be noticed by the length of the text.
    ASSERT_TRUE((*reg)->upsert(reg_spec("Third Party", "Cat", "held.lua", "v1.0", {"Scripts/TP/h.lua"})));
    // This entry claims the plugin file that nobody owned so far, which turns "Known" from Unknown
    // to Foreign.
    ASSERT_TRUE((*reg)->upsert(reg_spec("Someone", "Misc", "thief.ext", "1.0", {"UserPlugins/known.so"})));
  }
  for (int twice = 0; twice < 2; ++twice) {
    const auto page = run({});
    EXPECT_EQ(row_of(page, "pkg:Third Party/Cat/held.lua").installed, "v1.0");
    // The installed "v1.0" counts as equal to the offered "1.0", so a leading "v" does not matter.
    EXPECT_EQ(row_of(page, "pkg:Third Party/Cat/held.lua").status, Status::UpToDate);
    EXPECT_EQ(row_of(page, "ext:known.ext").status, Status::Foreign);
  }
  fs::remove(registry::Registry::db_path(res_));
  for (int twice = 0; twice < 2; ++twice) {
    EXPECT_EQ(row_of(run({}), "pkg:Third Party/Cat/held.lua").installed, std::nullopt);
  }
}

TEST(BrowsePageSizeTest, DefaultAndCap) {
  lvkw_test::TempDir tmp;
  Catalog catalog;
  // Numbering from 1000 keeps the names equally long. 350 packages are more than the largest page
  // can hold.
  for (int i = 0; i < 350; ++i) {
    catalog.components.push_back(package("pkg:Third Party/C/p" + std::to_string(1000 + i) + ".lua",
                                         third_party_index(), {release("1.0", {"Scripts/p.lua"})}));
  }
  // A limit of 0 stands for the default of 100, and anything above 300 is cut to 300. The total
  // stays 350 whatever the limit.
  const std::vector<std::pair<std::uint64_t, std::size_t>> cases = {{0, 100}, {1, 1}, {299, 299}, {300, 300}, {1000, 300}};
  for (const auto& [limit, rows] : cases) {
    const auto page = browse(catalog, install_at(tmp / "res"), {}, false, {.limit = limit});
    EXPECT_EQ(page.rows.size(), rows) << limit;
    EXPECT_EQ(page.total, 350u);
  }
  // Equal lower-cased names and ranks keep catalog order.
  Catalog twins;
  // The three names differ only in case, and all start with "sa". Nothing is left to sort by, so
  // only a stable sort keeps them in this order.
  for (const char* name : {"Same", "same", "SAME"}) {
    auto c = package(std::string("pkg:Third Party/C/") + name, third_party_index(), {release("1.0", {"x"})});
    twins.components.push_back(c);
  }
  EXPECT_EQ(ids(browse(twins, install_at(tmp / "res"), {}, false, {.text = "sa"})),
            (std::vector<std::string>{"pkg:Third Party/C/Same", "pkg:Third Party/C/same", "pkg:Third Party/C/SAME"}));
  // No index packages at all.
  const auto empty = browse(Catalog{}, install_at(tmp / "res"), {}, false, {});
  // With nothing to show, the lists are written as [] and never as null.
  EXPECT_EQ(util::json::compact(to_json(empty)),
            R"({"total":0,"rows":[],"repos":[],"kinds":[],"installed":0,"updates":0})");
}

// ---- the query ----------------------------------------------------------------

TEST(BrowseQueryTest, ReadsObjectsAndArrays) {
  struct Case {
    std::string json;
    BrowseQuery expected;
  };
  // An array is read by position in the order text, repo, kind, status, offset, limit, and a short
  // one leaves the rest at their defaults. Unknown keys are ignored, even with a null value. The
  // largest 64-bit number must come through exactly, which a detour over a double would not allow.
  const std::vector<Case> cases = {
      {"{}", {}},
      {"[]", {}},
      {R"({"text":"a b","repo":"R","kind":"script","status":"updates","offset":5,"limit":10,"other":null})",
       {"a b", "R", "script", "updates", 5, 10}},
      {R"(["a", "R"])", {.text = "a", .repo = "R"}},
      {R"(["a","b","c","d",1,18446744073709551615])", {"a", "b", "c", "d", 1, std::numeric_limits<std::uint64_t>::max()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto q = BrowseQuery::from_json(*util::json::parse(c.json));
    ASSERT_TRUE(q) << q.error().message();
    EXPECT_EQ(q->text, c.expected.text);
    EXPECT_EQ(q->repo, c.expected.repo);
    EXPECT_EQ(q->kind, c.expected.kind);
    EXPECT_EQ(q->status, c.expected.status);
    EXPECT_EQ(q->offset, c.expected.offset);
    EXPECT_EQ(q->limit, c.expected.limit);
  }
}

TEST(BrowseQueryTest, Refusals) {
  // A number with the wrong sign is an "invalid value", while a fraction or a string is an
  // "invalid type". Null is refused for a known field, and a field given twice is an error, not a
  // case of the last one winning. Arrays follow the same rules per position and may hold at most
  // six elements. The messages are compared word for word.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"text":"a","text":"b"})", "duplicate field `text`"},
      {R"({"offset":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"limit":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"limit":"5"})", "invalid type: string \"5\", expected u64"},
      {R"({"text":null})", "invalid type: null, expected a string"},
      {R"({"kind":7})", "invalid type: integer `7`, expected a string"},
      {R"(["a","b","c","d",1,2,3])", "invalid length 7, expected fewer elements in array"},
      {R"([1])", "invalid type: integer `1`, expected a string"},
      {R"(["","","","",-2])", "invalid value: integer `-2`, expected u64"},
      {R"("text")", "invalid type: string \"text\", expected struct BrowseQuery"},
      {"null", "invalid type: null, expected struct BrowseQuery"},
      {"true", "invalid type: boolean `true`, expected struct BrowseQuery"},
  };
  for (const auto& [json, message] : cases) {
    SCOPED_TRACE(json);
    auto q = BrowseQuery::from_json(*util::json::parse(json));
    ASSERT_FALSE(q);
    EXPECT_EQ(q.error().message(), message);
  }
}

// ---- helpers ------------------------------------------------------------------

TEST(ShortenTest, Table) {
  const std::string e = "\xC3\xA9";  // é
  auto times = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  // The limit is 240 characters, not bytes: 240 times "é" is 480 bytes and still fits. White
  // space, no-break spaces included, is collapsed and trimmed before counting. The ellipsis comes
  // on top of the 240. In the case with "yy", 239 + 1 + 2 = 242 characters are too many, and the
  // cut after 240 would end in the blank, so that is dropped before the ellipsis.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {" \n\t\xC2\xA0 ", ""},
      {"  a\r\n\n b\xC2\xA0\xC2\xA0" "c  ", "a b c"},
      {times("x", 240), times("x", 240)},
      {"a   \n " + times("b", 238), "a " + times("b", 238)},  // 240 once collapsed
      {times("x", 241), times("x", 240) + "\xE2\x80\xA6"},
      {times("x", 239) + "  yy", times("x", 239) + "\xE2\x80\xA6"},  // the cut ends in a blank
      {times(e, 300), times(e, 240) + "\xE2\x80\xA6"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(shorten(in), out);
  }
}

TEST(KindKeyTest, EveryKind) {
  // These keys also appear in the kind facet and are what the kind filter compares with, so
  // changing one changes what a query must send.
  const std::vector<std::pair<ComponentKind, std::string>> cases = {
      {ComponentKind::Reaper, "reaper"},
      {ComponentKind::Extension, "extension"},
      {ComponentKind::Effect, "effect"},
      {ComponentKind::Script, "script"},
      {ComponentKind::Theme, "theme"},
      {ComponentKind::ProjectTemplate, "project_template"},
      {ComponentKind::TrackTemplate, "track_template"},
      {ComponentKind::Data, "data"},
      {ComponentKind::LangPack, "lang_pack"},
      {ComponentKind::WebInterface, "web_interface"},
      {ComponentKind::Other, "other"},
  };
  for (const auto& [kind, text] : cases) EXPECT_EQ(kind_key(kind), text);
}

}  // namespace
}  // namespace lvkw_core::browse
