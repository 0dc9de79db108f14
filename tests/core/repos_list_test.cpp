// The effective repository list, canonical addresses, ReaPack's remotes and
// the add-to-ReaPack plan.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/registry/reapack_ini.hpp"
#include "core/repos.hpp"
#include "core/util/json.hpp"
#include "tests/support/no_descriptors.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_core::repos {
namespace {

namespace fs = std::filesystem;

TEST(CanonicalUrlTest, Forms) {
  struct Case {
    std::string address;
    std::string canonical;
  };
  const std::vector<Case> cases = {
      {" \t https://Example.COM/Index.xml//\n", "example.com/index.xml"},
      {"http://example.com/index.xml", "example.com/index.xml"},
      {"HTTPS://example.com/index.xml", "example.com/index.xml"},
      {"HTTP://example.com/index.xml", "example.com/index.xml"},
      {"\u3000https://example.com/index.xml\u00a0", "example.com/index.xml"},  // Unicode white space
      {"ftp://example.com/index.xml", "ftp://example.com/index.xml"},
      {"https://example.com/\u00c4/INDEX.xml", "example.com/\u00c4/index.xml"},  // non-ASCII keeps its case
      // Both file forms of the code-hosting service, with and without refs/heads.
      {"https://github.com/Owner/Repo/raw/refs/heads/master/index.xml", "gh/owner/repo/master/index.xml"},
      {"https://github.com/Owner/Repo/raw/master/index.xml", "gh/owner/repo/master/index.xml"},
      {"https://raw.githubusercontent.com/Owner/Repo/refs/heads/master/index.xml", "gh/owner/repo/master/index.xml"},
      {"https://raw.githubusercontent.com/Owner/Repo/master/index.xml", "gh/owner/repo/master/index.xml"},
      {"http://GitHub.com/o/r/raw/master/sub/index.xml?x=1", "gh/o/r/master/sub/index.xml?x=1"},
      {"https://github.com/o/r/raw/master//index.xml", "gh/o/r/master//index.xml"},  // a doubled slash stays
      {"https://raw.githubusercontent.com/o/r/refs/heads", "gh/o/r/"},
      {"https://github.com/o/r/raw/refs/heads", "gh/o/r/"},
      {"https://raw.githubusercontent.com/o/r/refs", "gh/o/r/refs"},
      // Not folded.
      {"https://github.com/o/r/blob/master/index.xml", "github.com/o/r/blob/master/index.xml"},
      {"https://github.com/o/r/raw", "github.com/o/r/raw"},
      {"https://raw.githubusercontent.com/o/r", "raw.githubusercontent.com/o/r"},
      {"https://www.github.com/o/r/raw/master/index.xml", "www.github.com/o/r/raw/master/index.xml"},
      {"https://github.com:443/o/r/raw/master/index.xml", "github.com:443/o/r/raw/master/index.xml"},
      {"ftp://github.com/o/r/raw/master/index.xml", "ftp://github.com/o/r/raw/master/index.xml"},
      {"", ""},
      {"  ", ""},
      {"///", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical_url(c.address), c.canonical) << c.address;
}

// An id is derived from the canonical address, so spellings that fold together share one id. A
// change to the folding rules would change ids and detach the overrides saved under the old ones.
TEST(CanonicalUrlTest, RepoIds) {
  // Pinned: ids are stored in "repos.json" overrides and must not drift.
  EXPECT_EQ(repo_id(""), "repo-e3b0c44298fc");
  // Blank input trims to the empty canonical form and therefore gets the same id as an empty
  // address.
  EXPECT_EQ(repo_id("   "), "repo-e3b0c44298fc");
  // This address and the next differ in host, letter case, refs/heads and the final slash, yet
  // both reduce to gh/reateam/extensions/master/index.xml.
  EXPECT_EQ(repo_id("https://github.com/ReaTeam/Extensions/raw/master/index.xml"), "repo-35b57aee995e");
  EXPECT_EQ(repo_id("https://raw.githubusercontent.com/reateam/extensions/refs/heads/master/index.xml/"),
            "repo-35b57aee995e");
  // Only ASCII letters are folded, so these two addresses remain separate repositories.
  EXPECT_NE(repo_id("https://example.com/\u00e4"), repo_id("https://example.com/\u00c4"));
  // The ftp scheme stays in the canonical form, which keeps this pair apart; an http and https
  // pair would match.
  EXPECT_NE(repo_id("https://example.com/a"), repo_id("ftp://example.com/a"));
}

// ---- effective list ----------------------------------------------------------

const std::string kTeamExt = std::string(registry::kReaTeamExtensionsUrl);
// Taken from the build configuration, so the expectations follow the configured address instead of
// pinning it.
const std::string kMaker = std::string(build_config::kMakerIndexUrl);

// Reduces a list to its names, so that one comparison covers length, order and dropped duplicates.
std::vector<std::string> names(const std::vector<Repo>& repos) {
  std::vector<std::string> out;
  for (const auto& r : repos) out.push_back(r.name);
  return out;
}

// Without remotes or settings the list still holds the two built-in repositories, the maker's
// first. They are enabled and cannot be removed.
TEST(EffectiveReposTest, BuiltinsAlone) {
  const auto repos = effective_repos({}, {});
  ASSERT_EQ(repos.size(), 2u);
  EXPECT_EQ(repos[0].name, "Lumivester ReaScripts");
  EXPECT_EQ(repos[0].url, kMaker);
  EXPECT_EQ(repos[0].id, repo_id(kMaker));
  // Compares the whole value, including the host, which is derived from the address.
  EXPECT_EQ(repos[1], (Repo{"repo-35b57aee995e", "ReaTeam Extensions", kTeamExt, "github.com", true,
                            RepoOrigin::Builtin, false}));
  for (const auto& r : repos) {
    EXPECT_TRUE(r.enabled);
    EXPECT_FALSE(r.removable);
    EXPECT_EQ(r.origin, RepoOrigin::Builtin);
  }
  // Pins the key names, their order and the text used for the origin.
  EXPECT_EQ(util::json::compact(to_json(repos[1])),
            R"({"id":"repo-35b57aee995e","name":"ReaTeam Extensions","url":")" + kTeamExt +
                R"(","host":"github.com","enabled":true,"origin":"builtin","removable":false})");
}

// Built-ins come first, then the remotes of each installation in turn, then the user's entries; of
// several entries with one canonical address the first is kept. Here 2 + 5 + 3 candidates lose
// three: "Team again" matches a built-in, "On elsewhere" matches "On", and "Shadow" matches
// "Second". Seven remain.
TEST(EffectiveReposTest, OrderOverridesAndDuplicates) {
  // One inner list per installation. The last field is ReaPack's own enabled flag, which applies
  // unless an override exists for the repository.
  const std::vector<std::vector<RemoteEntry>> remotes = {
      {{"On", "https://on.example/index.xml", true},
       {"Off", "https://off.example/index.xml", false},
       {"Team again", "https://raw.githubusercontent.com/ReaTeam/Extensions/master/index.xml", true}},
      {{"On elsewhere", "http://ON.example/index.xml/", false}, {"Second", "https://second.example/i.xml", true}},
  };
  RepoSettings s;
  // "Shadow" repeats a remote of the second installation, so the entry that survives has the
  // Reapack origin and is not removable.
  s.user = {{"Mine", "https://mine.example/index.xml"},
            {"Shadow", "https://second.example/i.xml"},
            {"Mine off", "https://mine-off.example/index.xml"}};
  // Overrides are looked up by id, not by name, so one override applies to every spelling of an
  // address that folds to the same canonical form.
  s.overrides = {{repo_id(kTeamExt), false},
                 {repo_id("https://on.example/index.xml"), false},
                 {repo_id("https://off.example/index.xml"), true},
                 {repo_id("https://mine-off.example/index.xml"), false}};

  const auto repos = effective_repos(remotes, s);
  EXPECT_EQ(names(repos), (std::vector<std::string>{"Lumivester ReaScripts", "ReaTeam Extensions", "On", "Off",
                                                    "Second", "Mine", "Mine off"}));
  struct Want {
    bool enabled;
    RepoOrigin origin;
    bool removable;
  };
  // In the order of the names above: overrides turn "On" off and "Off" on, "Second" keeps
  // ReaPack's flag, "Mine" is enabled by default and "Mine off" is disabled by its override.
  const std::vector<Want> want = {
      {true, RepoOrigin::Builtin, false},  {true, RepoOrigin::Builtin, false},  // override false ignored
      {false, RepoOrigin::Reapack, false}, {true, RepoOrigin::Reapack, false},  {true, RepoOrigin::Reapack, false},
      {true, RepoOrigin::User, true},      {false, RepoOrigin::User, true},
  };
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(repos[i].enabled, want[i].enabled) << i;
    EXPECT_EQ(repos[i].origin, want[i].origin) << i;
    EXPECT_EQ(repos[i].removable, want[i].removable) << i;
  }
  // The first installation's entry wins, with its address as written.
  EXPECT_EQ(repos[2].url, "https://on.example/index.xml");
}

// The host is lower-cased, international names become their xn-- form, and an IPv6 address keeps
// its brackets but loses the port. An address without a usable host gives an empty string, and its
// entry still stays in the list.
TEST(EffectiveReposTest, Hosts) {
  struct Case {
    std::string url;
    std::string host;
  };
  const std::vector<Case> cases = {
      {"https://Repo.EXAMPLE.org/index.xml", "repo.example.org"},
      {"https://b\u00fccher.example/index.xml", "xn--bcher-kva.example"},
      {"https://[::1]:8443/index.xml", "[::1]"},
      {"https://10.0.0.1/i.xml", "10.0.0.1"},
      {"not a url", ""},
      {"file:///tmp/index.xml", ""},
  };
  RepoSettings s;
  // The address doubles as the name. All the addresses have different canonical forms, so none is
  // dropped as a duplicate and the size is the number of cases plus two.
  for (const auto& c : cases) s.user.push_back({c.url, c.url});
  const auto repos = effective_repos({}, s);
  ASSERT_EQ(repos.size(), cases.size() + 2);
  // User entries keep their order and follow the two built-ins, hence the offset of 2.
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(repos[i + 2].host, cases[i].host) << cases[i].url;
}

// ---- ReaPack's remotes -------------------------------------------------------

TEST(ReapackRemotesTest, Parse) {
  // A row counts only under a header that reads remotes in any letter case, without inner blanks,
  // and its key must be a lower-case remote followed by a number. The key ends at the first equals
  // sign, so "a=b" is a valid name. Fields are split at the bars and trimmed, and those after the
  // flag are ignored. The size is one above the largest accepted number, 4294967295, so it hides
  // no row up to that number.
  const std::string text =
      "remote0=Before|https://before.example/i.xml|1\n"  // before any header
      "[general]\n"
      "remote1=General|https://general.example/i.xml\n"
      "[ remotes ]\n"
      "remote2=Blank header|https://blank.example/i.xml\n"
      "[REMOTES]\r\n"
      "size=4294967296\r\n"
      "remote10=Ten|https://ten.example/i.xml|1|2\r\n"
      "remote2=Two|https://two.example/i.xml|0\r\n"
      "  remote+2  =  Two again | https://two-again.example/i.xml | 1 \n"
      "remote3=Three|https://three.example/i.xml|00\n"
      "remote4=Four|https://four.example/i.xml|\n"
      "remote5=Http|http://http.example/i.xml|1\n"
      "remote6=  |https://blank-name.example/i.xml|1\n"
      "remote7=No bar at all\n"
      "remote=No number|https://x.example/i.xml\n"
      "remote+=Plus only|https://x.example/i.xml\n"
      "remote-1=Negative|https://x.example/i.xml\n"
      "remotex=Letters|https://x.example/i.xml\n"
      "Remote1=Capital|https://x.example/i.xml\n"
      "remote4294967296=Too big|https://x.example/i.xml\n"
      "remote4294967295=Largest|https://largest.example/i.xml| 0 \n"
      "remote8=Caps scheme|HTTPS://caps.example/i.xml\n"
      "remote9=a=b|https://eq.example/i.xml\n"
      "[other]\n"
      "remote11=After|https://after.example/i.xml\n"
      "[remotes]\n"
      "remote1=Reopened|https://reopened.example/i.xml";  // no final line break
  const std::vector<RemoteEntry> want = {
      {"Reopened", "https://reopened.example/i.xml", true},
      {"Two", "https://two.example/i.xml", false},
      {"Two again", "https://two-again.example/i.xml", true},
      {"Three", "https://three.example/i.xml", true},
      {"Four", "https://four.example/i.xml", true},
      {"a=b", "https://eq.example/i.xml", true},
      {"Ten", "https://ten.example/i.xml", true},
      {"Largest", "https://largest.example/i.xml", false},
  };
  EXPECT_EQ(parse_reapack_remotes(text), want);
  EXPECT_TRUE(parse_reapack_remotes("").empty());
  EXPECT_TRUE(parse_reapack_remotes("[remotes]").empty());
}

// A missing file, or a folder in its place, reads successfully as no remotes, whereas a failed
// read is an error. Callers can thus tell "nothing there" from "could not look".
TEST(ReapackRemotesTest, ReadAndHas) {
  lvkw_test::TempDir tmp;
  const fs::path res = tmp / "res";
  fs::create_directories(res);
  EXPECT_TRUE(read_reapack_remotes(res).value().empty());  // missing
  fs::create_directories(res / "reapack.ini");
  EXPECT_TRUE(read_reapack_remotes(res).value().empty());  // a folder
  EXPECT_FALSE(*reapack_has(res, "https://a.example/i.xml"));
  // The folder has to go before a file can be written under the same name.
  fs::remove(res / "reapack.ini");

  // Each of the two invalid UTF-8 bytes in the first name becomes one U+FFFD, and the row is kept.
  // With size=2 only rows 0 and 1 count.
  tmp.write("res/reapack.ini",
            "[remotes]\r\nremote0=B\xff\xfe|https://a.example/i.xml|0\r\n"
            "remote1=Team|https://raw.githubusercontent.com/ReaTeam/Extensions/master/index.xml|1\r\n"
            "remote2=Stale|https://stale.example/i.xml|1\r\nsize=2\r\n");
  const auto remotes = read_reapack_remotes(res).value();
  ASSERT_EQ(remotes.size(), 2u);
  EXPECT_EQ(remotes[0], (RemoteEntry{"B\uFFFD\uFFFD", "https://a.example/i.xml", false}));
  // Matching uses the canonical address, so the scheme, the capital letter and the final slash
  // make no difference.
  EXPECT_TRUE(*reapack_has(res, "HTTP://A.example/i.xml/"));  // a disabled remote counts
  // The file holds the raw.githubusercontent.com form and the query uses the other one; both fold
  // to the same key.
  EXPECT_TRUE(*reapack_has(res, kTeamExt));
  EXPECT_FALSE(*reapack_has(res, "https://b.example/i.xml"));
  EXPECT_FALSE(*reapack_has(res, "https://stale.example/i.xml"));  // at the size: ReaPack ignores it

  // A file that cannot be read is an error, not a file without remotes,
  // for every reader of it.
  model::Install install;
  // The installation points at the folder used above, so the planner reads the same reapack.ini.
  install.id = "p-0123456789ab";
  install.resource_dir = res;
  // This address and name are absent from the file, so a refused plan can only come from the
  // failed read, not from a clash.
  const Repo fresh{repo_id("https://new.example/i.xml"), "New", "https://new.example/i.xml", "new.example", true,
                   RepoOrigin::User, true};
  // Checks both the kind and that the message names the file, so an unrelated I/O error does not
  // pass.
  auto is_emfile = [&](const Error& e) {
    return e.kind() == Error::Kind::Io && e.message().find("reapack.ini") != std::string::npos;
  };
  // All three results are reduced to one bool inside the helper, and the assertion is made only
  // after it has returned.
  EXPECT_TRUE(lvkw_test::holds_without_descriptors([&] {
    const auto remotes = read_reapack_remotes(res);
    const auto has = reapack_has(res, kTeamExt);
    const auto plan = plan_add_to_reapack(install, fresh);
    return !remotes && is_emfile(remotes.error()) && !has && is_emfile(has.error()) && !plan &&
           is_emfile(plan.error());
  }));
}

// Row N counts when N is less than the size, so size=2 keeps rows 0 and 1. The size line may stand
// above or below the rows, so the limit has to be applied after the whole section is read.
TEST(ReapackRemotesTest, OnlyRowsBelowTheSizeCount) {
  const std::string rows =
      "[remotes]\n"
      "remote0=Zero|https://zero.example/i.xml|1\n"
      "remote1=One|https://one.example/i.xml|1\n"
      "remote2=Two|https://two.example/i.xml|1\n";
  struct Case {
    std::string size_lines;
    std::vector<std::string> names;
  };
  // The size key ignores letter case, and its value may have blanks and a plus sign around or
  // before the number.
  const std::vector<Case> cases = {
      {"size=3\n", {"Zero", "One", "Two"}},
      {"size=2\n", {"Zero", "One"}},
      {"SIZE = +1 \n", {"Zero"}},
      {"size=0\n", {}},
      {"", {}},                      // no size line: ReaPack reads no rows
      {"size=x\n", {}},             // not a number reads as 0
      {"size=3\nsize=1\n", {"Zero"}},  // the last size line counts
  };
  for (const Case& c : cases) {
    std::vector<std::string> names;
    for (const RemoteEntry& r : parse_reapack_remotes(rows + c.size_lines)) names.push_back(r.name);
    EXPECT_EQ(names, c.names) << c.size_lines;
    // A size line above the rows counts the same.
    names.clear();
    // The header with its line break is 10 characters long; cutting it off lets the size line go
    // between a new header and the rows.
    for (const RemoteEntry& r : parse_reapack_remotes("[remotes]\n" + c.size_lines + rows.substr(10))) {
      names.push_back(r.name);
    }
    EXPECT_EQ(names, c.names) << "above: " << c.size_lines;
  }
}

// ---- adding a repository to ReaPack ---------------------------------------------

TEST(PlanAddToReapackTest, RefusalsInOrder) {
  // The checks run from the state of the installation to the details of the repository: even an
  // acceptable one is refused while reapack.ini is missing.
  lvkw_test::TempDir tmp;
  model::Install install;
  install.id = "p-0123456789ab";
  install.resource_dir = tmp / "res";
  fs::create_directories(install.resource_dir);
  const Repo fresh{repo_id("https://new.example/i.xml"), "New", "https://new.example/i.xml", "new.example", true,
                   RepoOrigin::User, true};

  const std::string unsupported =
      "unsupported: ReaPack is not set up in this installation yet (reapack.ini is missing). Install ReaPack and "
      "start REAPER once first.";
  // Turns success into "ok", so an unexpected plan shows up as a readable text mismatch.
  auto message = [&](const Repo& repo) {
    auto r = plan_add_to_reapack(install, repo);
    return r ? std::string("ok") : r.error().message();
  };
  EXPECT_EQ(message(fresh), unsupported);
  // A folder with the file's name is treated like a missing file.
  fs::create_directories(install.resource_dir / "reapack.ini");
  EXPECT_EQ(message(fresh), unsupported);
  fs::remove(install.resource_dir / "reapack.ini");

  // The first row has the address of the fresh repository in another spelling and is disabled,
  // which still counts as present.
  tmp.write("res/reapack.ini",
            "[remotes]\nremote0=Old|https://NEW.example/i.xml/|0\nremote1=taken|https://taken.example/i.xml|1\nsize=2\n");
  struct Case {
    Repo repo;
    Error::Kind kind;
    std::string message;
  };
  // The refusal quotes the name of the requested repository, "Taken", although the matching row is
  // called "Old".
  Repo same_address = fresh;  // wins over the name clash too
  same_address.name = "Taken";
  Repo name_clash = fresh;
  // A new address leaves the name as the only possible clash, and "TAKEN" matches "taken"
  // regardless of case.
  name_clash.url = "https://other.example/i.xml";
  name_clash.name = "TAKEN";
  Repo bad_name = name_clash;
  // The bar separates the fields of a row, so a name containing one would shift the address into
  // the wrong field.
  bad_name.name = "a|b";
  Repo bad_url = name_clash;
  bad_url.name = "Fine";
  // A line break would end the row early and smuggle in a second key, remote9.
  bad_url.url = "https://other.example/i.xml\nremote9=x";
  // Clashes with what ReaPack already has are of kind Other, while values that cannot be written
  // as a row are of kind Registry.
  const std::vector<Case> cases = {
      {same_address, Error::Kind::Other, "ReaPack in this installation already has \"Taken\"."},
      {name_clash, Error::Kind::Other,
       "ReaPack already has a different repository named \"TAKEN\". Rename the repository here first."},
      {bad_name, Error::Kind::Registry, "registry: invalid repository name 'a|b'"},
      {bad_url, Error::Kind::Registry, "registry: invalid url"},
  };
  for (const auto& c : cases) {
    auto r = plan_add_to_reapack(install, c.repo);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().kind(), c.kind) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
  }
}

// ReaPack also follows rows the remotes reader drops; the writer edits them
// by name, so a clash with one of them is refused as well, and a plan that
// passes adds a row without touching the others.
TEST(PlanAddToReapackTest, NameClashOverTheRowsTheWriterEdits) {
  lvkw_test::TempDir tmp;
  model::Install install;
  install.id = "standard";
  install.resource_dir = tmp / "res";
  // The remotes reader returns none of these rows: two use http and one has a capital R in its
  // key. The size line is kept apart so that the expected file can place a new row before it.
  const std::string rows =
      "[remotes]\nremote0=Plain|http://plain.example/i.xml|1|2\nRemote1=Capital|https://capital.example/i.xml|1|2\n"
      "remote2=Same|http://same.example/i.xml|0|2\n";
  const std::string ini = rows + "size=3\n";
  tmp.write("res/reapack.ini", ini);

  auto repo = [](std::string name, std::string url) {
    return Repo{repo_id(url), std::move(name), url, "", true, RepoOrigin::User, true};
  };
  // The placeholder is filled with the name as requested, so "PLAIN" is quoted and not the row's
  // "Plain".
  const std::string taken = "ReaPack already has a different repository named \"{}\". Rename the repository here first.";
  struct Case {
    Repo repo;
    std::string message;  // empty: planned
  };
  // "same" matches both the name and the address of a dropped row, since http and https compare
  // equal, so it is reported as already present and not as a name clash. "Fresh" must stay last
  // because its write changes the file that all the cases share.
  const std::vector<Case> cases = {
      {repo("PLAIN", "https://new.example/i.xml"), fmt::format(fmt::runtime(taken), "PLAIN")},
      {repo("Capital", "https://new.example/i.xml"), fmt::format(fmt::runtime(taken), "Capital")},
      {repo("same", "https://same.example/i.xml"), "ReaPack in this installation already has \"same\"."},
      {repo("Fresh", "https://new.example/i.xml"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.repo.name);
    auto plan = plan_add_to_reapack(install, c.repo);
    if (!c.message.empty()) {
      ASSERT_FALSE(plan.has_value());
      EXPECT_EQ(plan.error().kind(), Error::Kind::Other);
      EXPECT_EQ(plan.error().message(), c.message);
      continue;
    }
    ASSERT_TRUE(plan.has_value()) << plan.error().message();
    // Runs the writer with the planned name and address. The old size, 3, becomes the new row's
    // number, the size goes up to 4, and the existing rows keep their exact text.
    auto written = registry::reapack_ini_ensure_remote(install.resource_dir, c.repo.name, c.repo.url);
    ASSERT_TRUE(written.has_value()) << written.error().message();
    EXPECT_EQ(lvkw_test::read_file(install.resource_dir / "reapack.ini"),
              rows + "remote3=Fresh|https://new.example/i.xml|1|2\nsize=4\n");
  }
}

// Planning only reads: it returns a single step that describes the change, with nothing to
// download and no hosts to contact.
TEST(PlanAddToReapackTest, OneStepPlan) {
  lvkw_test::TempDir tmp;
  model::Install install;
  install.id = "standard";
  install.resource_dir = tmp / "res";
  // There is no size line, so no row counts for the reader, but the file exists and that is enough
  // for planning to go ahead.
  tmp.write("res/reapack.ini", "[remotes]\nremote0=Other|https://other.example/i.xml|1\n");
  const std::string before = lvkw_test::read_file(install.resource_dir / "reapack.ini");

  const Repo repo{repo_id("https://new.example/i.xml"), "New Scripts", "https://new.example/i.xml", "new.example",
                  true, RepoOrigin::User, true};
  auto plan = plan_add_to_reapack(install, repo);
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_EQ(plan->install_id, "standard");
  EXPECT_EQ(plan->title, "Add New Scripts to ReaPack");
  ASSERT_EQ(plan->steps.size(), 1u);
  EXPECT_EQ(plan->steps[0], plan::Step(plan::ReapackRemote{"New Scripts", "https://new.example/i.xml"}));
  EXPECT_TRUE(plan->components.empty());
  EXPECT_TRUE(plan->hosts.empty());
  EXPECT_TRUE(plan->warnings.empty());
  EXPECT_EQ(plan->download_bytes, 0u);
  EXPECT_EQ(lvkw_test::read_file(install.resource_dir / "reapack.ini"), before);  // nothing written
}

}  // namespace
}  // namespace lvkw_core::repos
