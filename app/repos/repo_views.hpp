// The rows of the repositories page: each repository of the effective list
// with whether its host may be fetched, how many catalog components come
// from it and the state of its catalog source. Every repository command
// answers with these rows, built against the shared catalog.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/api_error.hpp"
#include "app/catalog_gate.hpp"
#include "core/catalog/catalog.hpp"
#include "core/repos.hpp"
#include "core/util/json.hpp"

namespace lvkw_app {

struct RepoView {
  lvkw_core::repos::Repo repo;
  bool approved = false;     // net::is_host_allowed(host) when built
  std::size_t packages = 0;  // components whose index declares exactly this name
  // From the catalog source of this repository; all none when there is none.
  std::optional<bool> ok;
  std::optional<std::string> error;
  std::optional<std::string> fetched_at;
};

// The Repo's keys, then "approved", "packages", "ok", "error", "fetchedAt"
// (nulls where absent).
lvkw_core::util::json::Json to_json(const RepoView& view);

// One row per repository, in the order given. A repository's source is the
// first of the catalog's sources with its id or an address of the same
// comparison form.
std::vector<RepoView> repo_views(const lvkw_core::catalog::Catalog& catalog,
                                 const std::vector<lvkw_core::repos::Repo>& repos);

// The effective list as it stands now (read before the catalog gate), then
// its rows built on the blocking pool against the current catalog, as JSON.
// Fails when the store cannot be opened or as the gate reports.
ApiResult<lvkw_core::util::json::Json> views_now(const CatalogDeps& deps);

}  // namespace lvkw_app
