// add_repo, in this order; the first check that fails ends the command and
// leaves repos.json as it was:
//  1. offline mode refuses;
//  2-4. the address must be plain https with a host that may be added;
//  5. a repository of that id must not be listed already;
//  6. a host not allowed yet needs approveHost, and is then held allowed
//     (pending in the repository-settings lock) while its index is fetched;
//  7. the index is fetched and read on the blocking pool, for its name;
//  8-9. the name: given, else the index's, else the host; made unique;
// 10. one locked change of repos.json that sees the file as it is now: it
//     refuses when the address was saved meanwhile, checks the name again
//     and saves the repository with the host approved in this run;
// 11. the catalog is marked stale and the rows answered.
#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/catalog_gate.hpp"
#include "app/commands/repo_commands.hpp"
#include "app/current_repos.hpp"
#include "app/repos/new_repo.hpp"
#include "app/repos/repo_views.hpp"
#include "app/repos/settings_change.hpp"
#include "core/catalog/source_cache.hpp"
#include "core/net/policy.hpp"
#include "core/sources/reapack_index.hpp"
#include "core/util/utf8.hpp"

namespace lvkw_app {

using lvkw_core::repos::RepoSettings;
using lvkw_core::util::json::Json;
namespace utf8 = lvkw_core::util::utf8;

namespace {

// The name the index declares (maybe empty), or why it cannot be read.
lvkw_core::Result<std::string> fetch_index_name(const lvkw_core::net::Fetcher& fetcher, const std::string& url) {
  auto body = fetcher.get(url, lvkw_core::catalog::kMaxSourceBytes);
  if (!body) return std::unexpected(std::move(body.error()));
  auto index = lvkw_core::sources::reapack_index::parse(utf8::lossy(std::move(*body)));
  if (!index) return std::unexpected(std::move(index.error()));
  return std::string(index->name());
}

}  // namespace

ApiResult<Json> add_repo(Context& ctx, const Args& args) {
  auto store = open_store();
  if (!store) return std::unexpected(std::move(store.error()));
  const auto settings = store->settings();
  if (settings.offline) return std::unexpected(ApiError::from(lvkw_core::Error::network("offline mode is on")));

  auto address = repo_address(args.get<std::string>("url"));
  if (!address) return std::unexpected(std::move(address.error()));
  const std::string id = lvkw_core::repos::repo_id(address->url);
  const auto listed = current_repos(*store);
  if (std::ranges::any_of(listed, [&](const auto& repo) { return repo.id == id; })) {
    return std::unexpected(api_err(std::string(kRepoListedText)));
  }

  std::optional<RepoSettingsLock::HostHold> hold;
  if (!lvkw_core::net::is_host_allowed(address->host)) {
    const bool* approve = args.get_if<bool>("approveHost");
    if (!approve || !*approve) {
      return std::unexpected(ApiError::from(lvkw_core::Error::host_not_allowed(address->host)));
    }
    hold.emplace(ctx.state.repo_settings.hold(*store, address->host));
  }

  auto index_name = from_task(ctx.runtime.run_blocking(
      [fetcher = ctx.services.catalog_fetcher(settings.proxy), url = address->url]() -> ApiResult<std::string> {
        auto name = fetch_index_name(*fetcher, url);
        if (!name) return std::unexpected(ApiError::from(name.error()));
        return std::move(*name);
      }));
  // Ending the hold withdraws the host again.
  if (!index_name) return std::unexpected(std::move(index_name.error()));

  std::string name;
  if (const auto* given = args.get_if<std::string>("name")) name = utf8::trim(*given);
  if (name.empty()) name = utf8::trim(*index_name);
  if (name.empty()) name = address->host;

  std::vector<std::string> taken;
  taken.reserve(listed.size());
  for (const auto& repo : listed) taken.push_back(repo.name);

  std::vector<std::string> keep;
  if (hold) keep.push_back(address->host);
  // The host goes into the file when this call approved it, and also when
  // another call of this run did and has not saved it (its own add of the
  // same address may yet be refused): the repository needs it next time.
  const auto pending = ctx.state.repo_settings.pending();
  const bool save_host = std::ranges::find(pending, address->host) != pending.end();
  auto saved = change_repo_settings(
      ctx.state, *store,
      [&](RepoSettings& file) -> std::optional<ApiError> {
        // Two adds of one address may both have passed the check above.
        if (std::ranges::any_of(file.user, [&](const auto& u) { return lvkw_core::repos::repo_id(u.url) == id; })) {
          return api_err(std::string(kRepoListedText));
        }
        std::vector<std::string> names = taken;
        for (const auto& u : file.user) names.push_back(u.name);
        file.user.push_back({unique_repo_name(name, names), address->url});
        if (save_host) {
          auto& hosts = file.approved_hosts;
          const bool listed_host = std::ranges::any_of(
              hosts, [&](const std::string& h) { return lvkw_core::net::valid_host(h) == address->host; });
          if (!listed_host) hosts.push_back(address->host);
        }
        return std::nullopt;
      },
      keep);
  // Saved, the host is allowed through the file; not saved, it stays pending
  // for the run; either way the hold is no longer what keeps it.
  if (hold) hold->release();
  if (!saved) return std::unexpected(std::move(saved.error()));

  invalidate_repos(ctx.state);
  return views_now(catalog_deps(ctx));
}

}  // namespace lvkw_app
