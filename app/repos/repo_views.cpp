/*
 * Joins the repository list with the catalog's components and sources into one row per repository,
 * and writes the rows as JSON. views_now reads the list first and hands it to with_catalog, whose
 * callback lets repo_views do the join and to_json write each row. The approval flag comes from
 * the process-wide host list at that moment, not from the catalog.
 */
#include "app/repos/repo_views.hpp"

#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

#include "app/current_repos.hpp"
#include "core/net/policy.hpp"

namespace lvkw_app {

using lvkw_core::util::json::Json;

Json to_json(const RepoView& view) {
  Json out = lvkw_core::repos::to_json(view.repo);
  out["approved"] = view.approved;
  out["packages"] = view.packages;
  out["ok"] = view.ok ? Json(*view.ok) : Json(nullptr);
  out["error"] = view.error ? Json(*view.error) : Json(nullptr);
  out["fetchedAt"] = view.fetched_at ? Json(*view.fetched_at) : Json(nullptr);
  return out;
}

std::vector<RepoView> repo_views(const lvkw_core::catalog::Catalog& catalog,
                                 const std::vector<lvkw_core::repos::Repo>& repos) {
  // One pass over the components and the sources, not one per repository:
  // a catalog holds thousands of components.
  std::unordered_map<std::string_view, std::size_t> packages_by_name;
  for (const auto& component : catalog.components) {
    if (const auto* index = std::get_if<lvkw_core::model::ReapackIndex>(&component.source)) {
      // The keys are views of names inside the catalog, which must stay unchanged while this map
      // is in use.
      ++packages_by_name[index->name];
    }
  }
  std::vector<std::string> source_forms;
  source_forms.reserve(catalog.sources.size());
  // Entry i belongs to catalog.sources[i]; the loop below relies on both having the same order.
  for (const auto& source : catalog.sources) source_forms.push_back(lvkw_core::repos::canonical_url(source.url));

  std::vector<RepoView> views;
  views.reserve(repos.size());
  for (const auto& repo : repos) {
    RepoView view;
    view.repo = repo;
    view.approved = lvkw_core::net::is_host_allowed(repo.host);
    if (const auto it = packages_by_name.find(repo.name); it != packages_by_name.end()) view.packages = it->second;
    const std::string form = lvkw_core::repos::canonical_url(repo.url);
    for (std::size_t i = 0; i < catalog.sources.size(); ++i) {
      const auto& source = catalog.sources[i];
      // Id and address count equally, so an address match at index 0 wins over an id match at
      // index 1.
      if (source.id != repo.id && source_forms[i] != form) continue;
      view.ok = source.ok;
      view.error = source.error;
      view.fetched_at = source.fetched_at;
      break;
    }
    views.push_back(std::move(view));
  }
  return views;
}

ApiResult<Json> views_now(const CatalogDeps& deps) {
  auto repos = current_repos();
  if (!repos) return std::unexpected(std::move(repos.error()));
  // The callback owns the list, so it does not depend on this function's locals.
  return with_catalog(deps, [repos = std::move(*repos)](const lvkw_core::catalog::Catalog& catalog) {
    Json rows = Json::array();
    for (const auto& view : repo_views(catalog, repos)) rows.push_back(to_json(view));
    return rows;
  });
}

}  // namespace lvkw_app
