/*
 * Checks how the catalog is put together from several downloaded or cached documents. The
 * CatalogTest fixture gives each test a fake fetcher and an empty cache folder; a test serves
 * documents or failures, calls load(), and looks at the components, their order and the record
 * kept for each source. The order of reading matters throughout: fixed sources come first, then
 * the listed repositories, then the extras, and where an id is checked, the earlier source keeps
 * it. The last tests call the parts directly: the parallel repository reader, finish() and
 * par_map().
 */
#include "core/catalog/catalog.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/display.hpp"
#include "tests/support/catalog_world.hpp"
#include "tests/support/fake_fetcher.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_core::catalog {
namespace {

namespace fs = std::filesystem;
using model::Component;
using model::Platform;
using model::SourceInfo;

// ---- documents -----------------------------------------------------------------

const std::string kLinuxFile = "reaper742_linux_x86_64.tar.xz";
// As long as a SHA-256 in hex digits. The parentheses matter: with braces, 64 and 'a' would become
// a string of two characters.
const std::string kHashA(64, 'a');

// REAPER's pages and ReaPack's release record are the catalog world's. Its
// checksum page lists a name that differs only in case first (with another
// checksum): no checksum may come from it.

std::string package(std::string_view name, std::string_view type, std::string_view desc = "") {
  // One version with one 64-bit Linux source. The values go into the XML as they are, so a name or
  // description must not contain characters that need escaping. An empty description is read back
  // as none at all.
  return fmt::format(R"(<reapack name="{}" type="{}" desc="{}"><version name="1.0" author="a" time="2024-01-01T00:00:00Z">)"
                     R"(<source platform="linux64" file="x">https://github.com/x/y/raw/m/{}</source></version></reapack>)",
                     name, type, desc, name);
}

// Categories and packages are written in the order given, which the tests rely on, since much of
// the catalog's order follows the documents.
std::string index(std::string_view name, const std::vector<std::pair<std::string, std::vector<std::string>>>& cats) {
  std::string out = fmt::format(R"(<?xml version="1.0" encoding="utf-8"?><index version="1" name="{}">)", name);
  for (const auto& [cat, packages] : cats) {
    out += fmt::format(R"(<category name="{}">)", cat);
    for (const auto& p : packages) out += p;
    out += "</category>";
  }
  return out + "</index>";
}

// ImGui before SWS, ReaPack listed, SWS twice, a script among the extensions.
const std::string kReaTeamIndex = index(
    "ReaTeam Extensions",
    {{"Extensions",
      {package("reaper_imgui.ext", "extension"), package("Other_A.ext", "extension", "Needs ReaImGui"),
       package("some_script.lua", "script"), package("reaper-oss_SWS.ext", "extension", "first"),
       package("reapack", "extension"), package("js_ReaScriptAPI.ext", "extension"),
       package("reaper-oss_SWS.ext", "extension", "second"), package("Other_B.ext", "extension")}}});

// Carries an SWS package with the same id as the one from ReaTeam. Both must end up in the
// catalog, because the maker's packages are taken without comparing ids.
const std::string kMakerIndex = index(
    "Lumivester ReaScripts",
    {{"Lumivester/Chorus", {package("lv_Chorus.jsfx", "effect"), package("lv_Chorus helper.lua", "script")}},
     {"Extensions", {package("reaper-oss_SWS.ext", "extension", "the maker's own build")}}});

// As an extra, this document contributes only the ChordGun script; served as an ordinary
// repository it gives "other.lua" too. The tests use it both ways.
const std::string kReaTeamScripts =  // named otherwise: the catalog uses the EXTRAS name
    index("Something Else", {{"Various", {package("pandabot_ChordGun.lua", "script"), package("other.lua", "script")}}});
// The folder goes in the category, as in the real index (ReaPack refuses a
// "/" in a package name).
const std::string kNeutronic = index("Neutronic Scripts",
                                     {{"Utilities/Quick Adder 2", {package("neutronic_Quick Adder 2.lua", "script")}},
                                      {"Utilities", {package("n_other.lua", "script")}}});

// Keeps order and duplicates, so an id that is listed twice by mistake shows up in a comparison.
std::vector<std::string> ids(const Catalog& c) {
  std::vector<std::string> out;
  for (const auto& comp : c.components) out.push_back(comp.id);
  return out;
}
std::vector<std::string> source_ids(const Catalog& c) {
  std::vector<std::string> out;
  for (const auto& s : c.sources) out.push_back(s.id);
  return out;
}
// Returns the first match, which for the SWS id is ReaTeam's and not the maker's. The pointer
// leads into the given catalog, so that must outlive it, and it is null when the id is missing.
const Component* find(const Catalog& c, std::string_view id) {
  for (const auto& comp : c.components) {
    if (comp.id == id) return &comp;
  }
  return nullptr;
}

// The id is derived from the address alone, so two entries with the same name and different
// addresses stay apart. The last field is true only for repositories of User origin.
repos::Repo repo(std::string name, std::string url, bool enabled = true,
                 repos::RepoOrigin origin = repos::RepoOrigin::User) {
  return repos::Repo{repos::repo_id(url), std::move(name), url, "", enabled, origin, origin == repos::RepoOrigin::User};
}

// The folder is declared before the cache path that is built from it, since members are set up in
// that order. Each test gets a new fixture, so nothing cached carries over from one test to
// another.
class CatalogTest : public ::testing::Test {
 protected:
  lvkw_test::TempDir tmp;
  fs::path cache = tmp / "cache";
  lvkw_test::FakeFetcher fetcher;

  void serve_all() {
    namespace world = lvkw_test::catalog_world;
    // The positions are used all over the tests, for SOURCES as well as for cat.sources: 0 is
    // REAPER's page, 1 its checksums, 2 ReaPack's release, 3 the ReaTeam index, 4 the maker's. The
    // extras are a table of their own.
    fetcher.serve(std::string(SOURCES[0].url), world::document(SOURCES[0].id))
        .serve(std::string(SOURCES[1].url), world::document(SOURCES[1].id))
        .serve(std::string(SOURCES[2].url), world::document(SOURCES[2].id))
        .serve(std::string(SOURCES[3].url), kReaTeamIndex)
        .serve(std::string(SOURCES[4].url), kMakerIndex)
        .serve(std::string(EXTRAS[0].url), kReaTeamScripts)
        .serve(std::string(EXTRAS[1].url), kNeutronic);
  }
  // Several loads in one test share the cache folder. A test that serves a different document
  // later removes the folder first.
  Catalog load(const std::vector<repos::Repo>& repos = {}, bool offline = false,
               Platform platform = Platform::LinuxX86_64) {
    return load_with_repos(fetcher, platform, cache, false, offline, repos);
  }
};

// ---- the fixed sources ---------------------------------------------------------

TEST_F(CatalogTest, EverythingOnline) {
  serve_all();
  const Catalog cat = load();
  EXPECT_EQ(cat.platform, Platform::LinuxX86_64);
  // SWS, ReaImGui and the ReaScript API move to the front, although the index lists ReaImGui first
  // and Other_A before SWS. Three entries of that index are left out: the script, ReaPack, which
  // its own release already provides, and the second SWS. Of each extra, only one chosen package
  // is taken.
  EXPECT_EQ(ids(cat), (std::vector<std::string>{
                          "reaper", "ext:reapack", "ext:reaper-oss_SWS.ext", "ext:reaper_imgui.ext",
                          "ext:js_ReaScriptAPI.ext", "ext:Other_A.ext", "ext:Other_B.ext",
                          "pkg:Lumivester ReaScripts/Lumivester/Chorus/lv_Chorus.jsfx",
                          "pkg:Lumivester ReaScripts/Lumivester/Chorus/lv_Chorus helper.lua",
                          "ext:reaper-oss_SWS.ext",  // the maker's: no id check
                          "pkg:ReaTeam Scripts/Various/pandabot_ChordGun.lua",
                          "pkg:Neutronic Scripts/Utilities/Quick Adder 2/neutronic_Quick Adder 2.lua"}));
  EXPECT_EQ(source_ids(cat), (std::vector<std::string>{"reaper", "reaper-hashes", "reapack", "reateam", "lumivester"}));
  for (const SourceInfo& s : cat.sources) {
    EXPECT_TRUE(s.ok) << s.id;
    EXPECT_FALSE(s.from_cache) << s.id;
  }

  // REAPER: the checksum comes from the pair with exactly its file name.
  EXPECT_EQ(cat.reaper_hashes.size(), 3u);
  const Component& reaper = cat.components[0];
  // Asserted, not just expected, because the lines below index into these lists.
  ASSERT_EQ(reaper.releases.size(), 1u);
  ASSERT_EQ(reaper.releases[0].artifacts.size(), 1u);
  // The slash makes sure that the whole file name matches and not just its end.
  EXPECT_TRUE(reaper.releases[0].artifacts[0].url.ends_with("/" + kLinuxFile));
  EXPECT_EQ(reaper.releases[0].artifacts[0].sha256, kHashA);

  // ReaPack from its release, not from the index; the first SWS of the index.
  EXPECT_TRUE(std::holds_alternative<model::Github>(cat.components[1].source));
  EXPECT_EQ(cat.components[2].description, "first");

  // Every component got its final touch.
  const Component* other_a = find(cat, "ext:Other_A.ext");
  ASSERT_NE(other_a, nullptr);
  EXPECT_EQ(other_a->name, display::display_name("ext:Other_A.ext", "Other_A.ext"));
  // The index states no requirement. This one is found by the word "ReaImGui" in the description.
  EXPECT_EQ(other_a->requires_, (std::vector<std::string>{"ext:reaper_imgui.ext"}));
  EXPECT_EQ(cat.components[2].name, display::display_name("ext:reaper-oss_SWS.ext", "reaper-oss_SWS.ext"));

  // The maker's index: its stated name, its groups, its flag.
  EXPECT_EQ(cat.lumivester_remote, "Lumivester ReaScripts");
  ASSERT_EQ(cat.groups.size(), 2u);
  EXPECT_EQ(cat.groups[0].members.size(), 2u);
  // Component 7 is the maker's effect, component 2 is SWS from ReaTeam. The flag follows the
  // source, not the id, which the maker's own SWS shares.
  EXPECT_TRUE(cat.components[7].lumivester);
  EXPECT_FALSE(cat.components[2].lumivester);

  // Extras carry their table name as the index name, and no source record.
  const auto& extra = std::get<model::ReapackIndex>(cat.components[10].source);
  // The document itself says "Something Else", but component ids are built from this name, so the
  // table's name must win.
  EXPECT_EQ(extra.name, "ReaTeam Scripts");
  EXPECT_EQ(extra.url, EXTRAS[0].url);
}

TEST_F(CatalogTest, ChecksumsFollowThePlatformsFile) {
  serve_all();
  // The Windows file is listed only under a name that differs in case.
  const Catalog cat = load({}, false, Platform::Win64);
  ASSERT_EQ(cat.components[0].releases.size(), 1u);
  EXPECT_TRUE(cat.components[0].releases[0].artifacts[0].url.ends_with("/reaper742_x64-install.exe"));
  // The release is still offered, only without a checksum. Matching without regard to case would
  // attach the other checksum to this file.
  EXPECT_EQ(cat.components[0].releases[0].artifacts[0].sha256, std::nullopt);
}

TEST_F(CatalogTest, ReapackFromTheIndexWhenTheReleaseFails) {
  serve_all();
  // Only ReaPack's release fails. The ReaTeam index lists ReaPack as well, and that entry, unused
  // while the release can be read, now takes its place.
  fetcher.fail(std::string(SOURCES[2].url), Error::network("api.github.com: timed out"));
  Catalog cat = load();
  const std::vector<std::string> all = ids(cat);
  EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 3),
            (std::vector<std::string>{"reaper", "ext:reapack", "ext:reaper-oss_SWS.ext"}));
  // The position stays the same as with the release; only the kind of source tells the two apart.
  EXPECT_TRUE(std::holds_alternative<model::ReapackIndex>(cat.components[1].source));
  EXPECT_FALSE(cat.sources[2].ok);
  EXPECT_EQ(cat.sources[2].error, "network: api.github.com: timed out");

  // Without REAPER it comes first. A page that does not parse reports it.
  fs::remove_all(cache);
  // The cache was cleared because the first load read a good page. Here the download succeeds and
  // the parsing fails, so the record reports a parse error and not a network error.
  fetcher.serve(std::string(SOURCES[0].url), "<html>nothing here</html>");
  cat = load();
  EXPECT_EQ(ids(cat)[0], "ext:reapack");
  EXPECT_FALSE(cat.sources[0].ok);
  EXPECT_EQ(cat.sources[0].error, "parse reaper.fm download page: no REAPER download links found");
}

TEST_F(CatalogTest, OfflineWithAnEmptyCache) {
  serve_all();
  // Every document is served, so an empty call list shows that offline mode really kept away from
  // the network, not that nothing was there to fetch.
  const Catalog cat = load({repo("Mine", "https://mine.example/index.xml")}, true);
  EXPECT_TRUE(fetcher.calls().empty());
  EXPECT_TRUE(cat.components.empty());
  EXPECT_TRUE(cat.groups.empty());
  EXPECT_TRUE(cat.reaper_hashes.empty());
  EXPECT_EQ(cat.lumivester_remote, "");
  // Five fixed sources and one repository. The extras fail as well but leave no record, and
  // repositories follow the fixed sources, hence index 5 below.
  ASSERT_EQ(cat.sources.size(), 6u);
  for (const SourceInfo& s : cat.sources) {
    EXPECT_FALSE(s.ok) << s.id;
    EXPECT_EQ(s.error, "no cached copy") << s.id;
    EXPECT_FALSE(s.from_cache) << s.id;
    EXPECT_EQ(s.fetched_at, std::nullopt) << s.id;
  }
  EXPECT_EQ(cat.sources[5].id, repos::repo_id("https://mine.example/index.xml"));
  EXPECT_EQ(cat.sources[5].name, "Mine");
}

TEST_F(CatalogTest, CachedCopiesThatDoNotParse) {
  // Cached documents are named after the source id, with the time of download in a second file
  // beside them. Both documents have tags that do not match, so they can be read but not parsed.
  tmp.write("cache/sources/lumivester.xml", "<index name='x'><category></index>");
  tmp.write("cache/sources/lumivester.meta.json", R"({"fetched_at":"2000-01-01T00:00:00Z","url":"u"})");
  tmp.write("cache/sources/reateam.xml", "<index><a></b></index>");

  // Offline: the maker's copy is read and refused.
  Catalog cat = load({}, true);
  EXPECT_FALSE(cat.sources[4].ok);
  // Where the bytes came from is recorded even though they were of no use, and so is the time from
  // the second file.
  EXPECT_TRUE(cat.sources[4].from_cache);
  EXPECT_EQ(cat.sources[4].fetched_at, "2000-01-01T00:00:00Z");
  EXPECT_TRUE(cat.sources[4].error->starts_with("parse reapack index: ")) << *cat.sources[4].error;
  EXPECT_TRUE(cat.groups.empty());
  EXPECT_EQ(cat.lumivester_remote, "");

  // Online with a failing download: the download error stays.
  fetcher.fail(std::string(SOURCES[3].url), Error::network("github.com: refused"));
  cat = load();
  EXPECT_FALSE(cat.sources[3].ok);
  EXPECT_TRUE(cat.sources[3].from_cache);
  // Two things went wrong: the download, and then the parsing of the old copy that was tried in
  // its place. The first is the cause, so it is the one reported.
  EXPECT_EQ(cat.sources[3].error, "network: github.com: refused");
}

// ---- repositories and extras ---------------------------------------------------

TEST_F(CatalogTest, Repositories) {
  serve_all();
  // Each address stands for one reason to read a repository or to leave it out; all of them are
  // served, so a wrong request would succeed and be counted.
  const std::string a = "https://a.example/index.xml", b = "https://b.example/index.xml",
                    broken = "https://broken.example/index.xml", off = "https://off.example/index.xml",
                    builtin = "https://builtin.example/index.xml";
  fetcher
      .serve(a, index("Stated A", {{"Cat", {package("a.lua", "script"), package("shared.ext", "extension", "from a"),
                                            package("reaper_imgui.ext", "extension", "taken")}}}))
      .serve(b, index("B", {{"Cat", {package("shared.ext", "extension", "from b"), package("b.lua", "script")}}}))
      .serve(broken, "<index><x></y></index>")
      .serve(off, index("Off", {{"Cat", {package("off.lua", "script")}}}))
      .serve(builtin, index("Builtin", {{"Cat", {package("builtin.lua", "script")}}}));

  const std::vector<repos::Repo> list = {
      repo("Repo A", a),
      repo("Off", off, false),
      repo("Builtin", builtin, true, repos::RepoOrigin::Builtin),
      repo("Maker again", "HTTPS://" + std::string(SOURCES[4].url.substr(8)) + "/", true, repos::RepoOrigin::Reapack),
      repo("Repo B", b),
      repo("Broken", broken),
  };
  const Catalog cat = load(list);

  // Records follow the list order with the skipped entries left out, so list items 0, 4 and 5
  // become sources 5, 6 and 7.
  EXPECT_EQ(source_ids(cat), (std::vector<std::string>{"reaper", "reaper-hashes", "reapack", "reateam", "lumivester",
                                                        list[0].id, list[4].id, list[5].id}));
  // A skipped repository is not even requested, which is more than just leaving out its packages.
  EXPECT_EQ(fetcher.count(off), 0u);
  EXPECT_EQ(fetcher.count(builtin), 0u);
  EXPECT_TRUE(cat.sources[5].ok);
  EXPECT_EQ(cat.sources[5].name, "Repo A");
  // A repository that cannot be parsed keeps its record with the error, adds no components, and
  // does not stop the others.
  EXPECT_FALSE(cat.sources[7].ok);
  EXPECT_TRUE(cat.sources[7].error->starts_with("parse reapack index: ")) << *cat.sources[7].error;

  const std::vector<std::string> all = ids(cat);
  // The first ten components come from the fixed sources, as in EverythingOnline. Repositories
  // follow them, and the extras stay last.
  const std::vector<std::string> tail(all.begin() + 10, all.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"pkg:Repo A/Cat/a.lua", "ext:shared.ext", "pkg:Repo B/Cat/b.lua",
                                            "pkg:ReaTeam Scripts/Various/pandabot_ChordGun.lua",
                                            "pkg:Neutronic Scripts/Utilities/Quick Adder 2/neutronic_Quick Adder 2.lua"}));
  // The earlier source keeps an id: ReaTeam's ReaImGui, repository A's shared.ext.
  EXPECT_EQ(find(cat, "ext:reaper_imgui.ext")->description, std::nullopt);
  // Both repositories offer this id. Repository B's copy is dropped while its other package stays,
  // so the check works per package and not per repository.
  EXPECT_EQ(find(cat, "ext:shared.ext")->description, "from a");
  const auto& src = std::get<model::ReapackIndex>(find(cat, "pkg:Repo A/Cat/a.lua")->source);
  // The name from the list is used, not the "Stated A" that the document gives itself.
  EXPECT_EQ(src.name, "Repo A");
  EXPECT_EQ(src.url, a);
}

TEST_F(CatalogTest, ExtrasAlreadyInTheRepositoryList) {
  serve_all();
  // A disabled repository with an extra index's address: that extra is not
  // read at all. A repository named like the other extra gives its toolbar
  // package first; the extra's copy of that id is dropped.
  const std::string mirror = "https://mirror.example/index.xml";
  fetcher.serve(mirror, kReaTeamScripts);
  const std::vector<repos::Repo> list = {
      repo("Neutronic Scripts", std::string(EXTRAS[1].url), false, repos::RepoOrigin::Reapack),
      repo("ReaTeam Scripts", mirror),
  };
  const Catalog cat = load(list);
  // Disabling a repository also turns off the extra that shares its address.
  EXPECT_EQ(fetcher.count(EXTRAS[1].url), 0u);
  // Sharing only the name is not enough to skip an extra: it is still downloaded, and its package
  // is then dropped as a duplicate id.
  EXPECT_EQ(fetcher.count(EXTRAS[0].url), 1u);
  EXPECT_EQ(find(cat, "pkg:Neutronic Scripts/Utilities/Quick Adder 2/neutronic_Quick Adder 2.lua"), nullptr);
  const std::vector<std::string> all = ids(cat);
  EXPECT_EQ(std::count(all.begin(), all.end(), "pkg:ReaTeam Scripts/Various/pandabot_ChordGun.lua"), 1);
  // The address shows whose copy was kept, as the id and the index name are the same for both.
  EXPECT_EQ(std::get<model::ReapackIndex>(find(cat, "pkg:ReaTeam Scripts/Various/pandabot_ChordGun.lua")->source).url,
            mirror);
  EXPECT_NE(find(cat, "pkg:ReaTeam Scripts/Various/other.lua"), nullptr);  // the repository keeps all
  EXPECT_EQ(cat.sources.size(), 6u);  // extras add no source record

  // An extra index that fails or does not parse leaves no trace.
  fs::remove_all(cache);
  fetcher.serve(std::string(EXTRAS[0].url), "<index><x></y></index>");
  // Loaded without repositories, so the ChordGun script could only come from the extra that does
  // not parse.
  const Catalog quiet = load();
  EXPECT_EQ(find(quiet, "pkg:ReaTeam Scripts/Various/pandabot_ChordGun.lua"), nullptr);
  EXPECT_EQ(quiet.sources.size(), 5u);
  for (const SourceInfo& s : quiet.sources) EXPECT_TRUE(s.ok) << s.id;
}

// ---- the catalog world of the command tests ------------------------------------

TEST_F(CatalogTest, TheCatalogWorldLoadsFromTheNetworkAndFromItsSeededCache) {
  namespace world = lvkw_test::catalog_world;
  // Runs the shared test documents through the same list of repositories that the settings
  // produce, so that tests built on them can rely on the ids and relations checked here.
  repos::RepoSettings settings;
  settings.user.push_back(world::user_repo());
  const auto list = repos::effective_repos({}, settings);

  world::serve(fetcher);
  const Catalog online = load(list);
  ASSERT_EQ(source_ids(online), (std::vector<std::string>{"reaper", "reaper-hashes", "reapack", "reateam",
                                                          "lumivester", world::user_repo_source_id()}));
  for (const SourceInfo& s : online.sources) EXPECT_TRUE(s.ok) << s.id << ": " << s.error.value_or("");

  const std::vector<std::string> all = ids(online);
  EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 5),
            (std::vector<std::string>{"reaper", "ext:reapack", "ext:reaper-oss_SWS.ext", "ext:reaper_imgui.ext",
                                      "ext:js_ReaScriptAPI.ext"}));
  for (const std::string_view id : {world::kGlyphsmith, world::kPulsewright, world::kPrism, world::kNightfall,
                                    world::kChorus, world::kChorusRemote, world::kGainstager, world::kTapeWarmth}) {
    EXPECT_NE(find(online, id), nullptr) << id;
  }
  EXPECT_EQ(find(online, world::kNightfall)->kind, model::ComponentKind::Theme);
  const auto& prism = find(online, world::kPrism)->releases;
  // The check for emptiness is needed, because all_of is true for an empty list.
  EXPECT_TRUE(!prism.empty() && std::all_of(prism.begin(), prism.end(), [](const auto& r) { return r.pre; }));
  EXPECT_TRUE(find(online, world::kGlyphsmith)->lumivester);
  EXPECT_FALSE(find(online, world::kGainstager)->lumivester);
  const auto group = std::find_if(online.groups.begin(), online.groups.end(),
                                  [](const auto& g) { return g.members.size() > 1; });
  ASSERT_NE(group, online.groups.end());
  // A group goes by the id of its first member.
  EXPECT_EQ(group->id, world::kChorus);
  EXPECT_EQ(group->members, (std::vector<std::string>{std::string(world::kChorus), std::string(world::kChorusRemote)}));
  ASSERT_EQ(online.reaper_hashes.size(), 3u);

  // The seeded cache gives the same catalog without the network.
  const fs::path seeded = tmp / "seeded";
  // The second load is offline and uses a fetcher that serves nothing, so each component must come
  // from the seeded files. Equal ids in equal order show that the files match what is served
  // online.
  world::seed_cache(seeded);
  lvkw_test::FakeFetcher silent;
  const Catalog cached = load_with_repos(silent, Platform::LinuxX86_64, seeded, false, true, list);
  EXPECT_TRUE(silent.calls().empty());
  EXPECT_EQ(ids(cached), all);
  for (const SourceInfo& s : cached.sources) {
    EXPECT_TRUE(s.ok && s.from_cache) << s.id << ": " << s.error.value_or("");
  }
}

// ---- parallel reads ------------------------------------------------------------

// Polls until `done` holds. The limit only ends a hung test: a loaded
// machine may take long to start the workers.
bool wait_until(const std::function<bool()>& done) {
  // The steady clock is used so that a change of the system time cannot cut the wait short or
  // prolong it.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < limit) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last look, in case the condition became true during the final pause.
  return done();
}

// The gate holds each request until it is opened, so the number of requests in flight shows how
// many workers there are. For 0, 1, 6 and 9 repositories that is 0, 1, 6 and 6; with 9, three have
// to wait their turn.
TEST_F(CatalogTest, RepositoriesAreReadByAtMostSixWorkersInOrder) {
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{6}, std::size_t{9}}) {
    SCOPED_TRACE(n);
    lvkw_test::FakeFetcher gated;
    auto gate = std::make_shared<lvkw_test::Gate>();
    gated.hold_at(gate);
    std::vector<repos::Repo> list;
    for (std::size_t i = 0; i < n; ++i) {
      list.push_back(repo(fmt::format("R{}", i), fmt::format("https://r{}.example/index.xml", i)));
      gated.serve(list.back().url, fmt::format("body {}", i));
    }
    std::vector<SourceResult> out;
    // A folder for each round, so that a body cached in one round cannot stand in for a request in
    // the next.
    const fs::path dir = cache / fmt::format("n{}", n);
    // Reading blocks while the gate is closed, so it runs on its own thread and leaves this one
    // free to count and then open the gate.
    std::thread runner([&] { out = load_repo_sources(gated, list, dir, false, false); });
    const int expected = static_cast<int>(std::min<std::size_t>(n, 6));
    // This must not be an ASSERT: returning here would destroy a thread that has not been joined,
    // which ends the whole program.
    EXPECT_TRUE(wait_until([&] { return gated.in_flight() == expected; }));
    // The wait above ends as soon as six are reached. This pause gives a seventh worker time to
    // show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(gated.in_flight(), expected);
    gate->open();
    // The runner writes "out", so it may only be read after the join.
    runner.join();
    EXPECT_EQ(gated.max_in_flight(), expected);
    ASSERT_EQ(out.size(), n);
    // Once the gate is open, requests may finish in any order, but results must line up with the
    // list.
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(out[i].bytes, fmt::format("body {}", i));
      EXPECT_EQ(out[i].info.id, list[i].id);
      EXPECT_EQ(out[i].info.name, list[i].name);
    }
  }
}

TEST(FinishTest, RequirementsFromTheDescriptionButNeverTheComponentItself) {
  struct Case {
    std::string id;
    std::string description;
    std::vector<std::string> requires_;
  };
  // SWS mentions only itself, so nothing is left. ReaImGui mentions itself and SWS, and only SWS
  // remains. A script that names both needs both.
  const std::vector<Case> cases = {
      {"ext:reaper-oss_SWS.ext", "SWS / S&M extension", {}},
      {"ext:reaper_imgui.ext", "ReaImGui: needs SWS too", {"ext:reaper-oss_SWS.ext"}},
      {"pkg:R/C/x.lua", "Needs ReaImGui and SWS", {"ext:reaper_imgui.ext", "ext:reaper-oss_SWS.ext"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Component component;
    component.id = c.id;
    component.description = c.description;
    // A value that no description yields. It must be gone afterwards, which shows that the list is
    // replaced and not added to.
    component.requires_ = {"from the reader"};
    EXPECT_EQ(finish(std::move(component)).requires_, c.requires_);
  }
}

TEST(ParMapTest, ResultsKeepItemOrder) {
  std::vector<int> items(20);
  for (int i = 0; i < 20; ++i) items[i] = i;
  // Early items take longest, so workers finish out of order.
  const auto out = par_map(items, [](int i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20 - i));
    // The exception must not leave the worker thread, where it would end the program, and must not
    // cost the other items their results.
    if (i == 7) throw std::runtime_error("no");
    return i * 10;
  });
  ASSERT_EQ(out.size(), 20u);
  for (int i = 0; i < 20; ++i) {
    if (i == 7) {
      EXPECT_FALSE(out[i].has_value());  // a throwing item leaves its slot empty
    } else {
      EXPECT_EQ(out[i], i * 10);
    }
  }
  EXPECT_TRUE(par_map(std::vector<int>{}, [](int i) { return i; }).empty());
}

TEST(ParMapTest, ThreadsThatCannotStartLeaveTheWorkToTheCaller) {
  // No thread can start, or two can and the third attempt fails. Ten items leave enough work for
  // more threads than that.
  for (int startable : {0, 2}) {
    SCOPED_TRACE(startable);
    int started = 0;
    const Spawner spawn = [&](std::function<void()> body) {
      // The same kind of exception that std::thread throws when the system has no threads left, so
      // no real shortage is needed.
      if (started == startable) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      ++started;
      return std::thread(std::move(body));
    };
    std::vector<int> items(10, 1);
    std::mutex m;
    std::set<std::thread::id> threads;
    const auto out = par_map(
        items,
        [&](int v) {
          // The function runs on several threads at once in the second round, and a std::set must
          // not be changed by two of them at the same time.
          std::lock_guard lock(m);
          threads.insert(std::this_thread::get_id());
          return v;
        },
        spawn);
    // Whatever could be started, each item must have its result.
    for (const auto& slot : out) EXPECT_EQ(slot, 1);
    // Only here is it certain who did the work. With two threads started, it depends on timing
    // which of them get an item, so nothing is claimed about that round.
    if (startable == 0) {
      EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
    }
  }
}

}  // namespace
}  // namespace lvkw_core::catalog
