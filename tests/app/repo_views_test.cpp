/*
 * Builds a small catalog by hand and checks the rows that repo_views makes from it and a list of
 * repositories. Each repository is paired with a source for its load status and with indexed
 * components for its package count, and its approval comes from the process-wide host policy. The
 * rows are compared as JSON, which also fixes the key order.
 */
#include "app/repos/repo_views.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/net/policy.hpp"

namespace lvkw_app {
namespace {

using lvkw_core::repos::Repo;
using lvkw_core::repos::RepoOrigin;
using lvkw_core::util::json::Json;

// Only the id and the index source are set; the count depends on the name held in that source.
lvkw_core::model::Component indexed_component(std::string id, std::string url, std::string name) {
  lvkw_core::model::Component c;
  c.id = std::move(id);
  c.source = lvkw_core::model::ReapackIndex{std::move(url), std::move(name)};
  return c;
}

lvkw_core::model::SourceInfo source_info(std::string id, std::string url, bool ok, std::optional<std::string> error,
                                    std::optional<std::string> fetched_at) {
  lvkw_core::model::SourceInfo s;
  s.id = std::move(id);
  s.name = s.id;
  s.url = std::move(url);
  s.ok = ok;
  s.error = std::move(error);
  s.fetched_at = std::move(fetched_at);
  return s;
}

// The id is computed before the address is moved into the repository, because the move may leave
// the argument empty.
Repo listed_repo(std::string name, std::string url, std::string host, RepoOrigin origin = RepoOrigin::User) {
  Repo r;
  r.id = lvkw_core::repos::repo_id(url);
  r.name = std::move(name);
  r.url = std::move(url);
  r.host = std::move(host);
  r.origin = origin;
  // Follows the origin, so only repositories added by the user are removable here.
  r.removable = origin == RepoOrigin::User;
  return r;
}

TEST(RepoViewsTest, RowsMatchSourcesByIdOrAddressFormAndCountPackagesByExactName) {
  // Only the first repository's host is approved here. The github.com one is expected to be
  // approved without it, and the gamma one not.
  lvkw_core::net::set_approved_hosts({"approved.example.org"});
  const Repo by_id = listed_repo("Alpha", "https://approved.example.org/a.xml", "approved.example.org");
  // Its source below has a different id, other letter case, the raw host and a trailing slash, so
  // only a comparison of address forms can pair them.
  const Repo by_form = listed_repo("Beta", "https://github.com/Owner/Beta/raw/main/index.xml", "github.com");
  const Repo unmatched = listed_repo("Gamma", "https://gamma.example.org/g.xml", "gamma.example.org", RepoOrigin::Reapack);

  lvkw_core::catalog::Catalog catalog;
  // Names must match exactly, so "alpha" does not count for Alpha, nor "Gamma " with its trailing
  // space for Gamma, even though the addresses agree. The counts are therefore 2, 1 and 0.
  catalog.components = {
      indexed_component("pkg:Alpha/a1", by_id.url, "Alpha"),     indexed_component("pkg:Alpha/a2", by_id.url, "Alpha"),
      indexed_component("pkg:alpha/x", by_id.url, "alpha"),      indexed_component("pkg:Beta/b1", by_form.url, "Beta"),
      indexed_component("pkg:Gamma-ish", unmatched.url, "Gamma "),
  };
  // A component without an index source, which the count has to pass over.
  lvkw_core::model::Component fixed;
  fixed.id = "reaper";
  catalog.components.push_back(fixed);
  // Alpha's first source matches by id although its address differs, and its failure is what the
  // row shows. Gamma has no source at all, so its ok, error and fetchedAt are null.
  catalog.sources = {
      source_info("reaper", "https://www.reaper.fm/download.php", true, std::nullopt, "2026-01-01T00:00:00Z"),
      source_info(by_id.id, "https://elsewhere.example.org/other.xml", false, "network: down", std::nullopt),
      // The second source of that id is not the one shown.
      source_info(by_id.id, by_id.url, true, std::nullopt, "2026-02-02T00:00:00Z"),
      // The raw file host's form of the same address.
      source_info("not-its-id", "https://raw.githubusercontent.com/owner/beta/main/index.xml/", true, std::nullopt,
             "2026-03-03T00:00:00Z"),
  };

  const auto views = repo_views(catalog, {by_id, by_form, unmatched});
  ASSERT_EQ(views.size(), 3u);
  Json rows = Json::array();
  for (const auto& v : views) rows.push_back(to_json(v));
  // The ids are spliced in because they are derived from the addresses; everything else is written
  // out.
  const Json expected = Json::parse(R"([
    {"id": ")" + by_id.id + R"(", "name": "Alpha", "url": "https://approved.example.org/a.xml",
     "host": "approved.example.org", "enabled": true, "origin": "user", "removable": true,
     "approved": true, "packages": 2, "ok": false, "error": "network: down", "fetchedAt": null},
    {"id": ")" + by_form.id + R"(", "name": "Beta", "url": "https://github.com/Owner/Beta/raw/main/index.xml",
     "host": "github.com", "enabled": true, "origin": "user", "removable": true,
     "approved": true, "packages": 1, "ok": true, "error": null, "fetchedAt": "2026-03-03T00:00:00Z"},
    {"id": ")" + unmatched.id + R"(", "name": "Gamma", "url": "https://gamma.example.org/g.xml",
     "host": "gamma.example.org", "enabled": true, "origin": "reapack", "removable": false,
     "approved": false, "packages": 0, "ok": null, "error": null, "fetchedAt": null}
  ])");
  EXPECT_EQ(rows, expected);
  // Keys in their declared order.
  std::vector<std::string> keys;
  for (const auto& [key, _] : rows[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "url", "host", "enabled", "origin", "removable",
                                            "approved", "packages", "ok", "error", "fetchedAt"}));
  // Empties the shared list again for the tests that follow.
  lvkw_core::net::set_approved_hosts({});
}

}  // namespace
}  // namespace lvkw_app
