// The gate, in the order its steps run:
//
// 1. First look, under the state lock: a build is needed when forced, when
//    there is no catalog, when the repository list changed since the stored
//    catalog's build started, or when a fresh one is asked for and the stored
//    one came from the cache alone. The call's starting mark is the number of
//    builds started so far.
// 2. Wait for the gate, parked outside the task pool's thread limit: a build
//    may take a while, and its waiters must not starve the other commands.
// 3. Second look, now that no other build runs: the same reasons, except
//    that force counts only while no forced build started after the mark (a
//    caller queued behind a forced build uses its catalog).
// 4. Build: count the build (and remember a forced one), work out whether to
//    try the cache alone and which repository generation the build is for;
//    read the settings, the repository list and the cache folder on this
//    task; run the loader as one blocking task; store its catalog, with that
//    generation and its cache flag. A failure leaves the stored catalog as it
//    was; the counters keep their raised values.
// 5. Take a new reference to the stored catalog.
#include "app/catalog_gate.hpp"

#include <algorithm>

#include "app/current_repos.hpp"
#include "app/host.hpp"
#include "core/paths.hpp"

namespace lvkw_app {

namespace catalog = lvkw_core::catalog;
using CatalogPtr = std::shared_ptr<const catalog::Catalog>;

namespace {

bool stale(const AppState& state) { return !state.catalog || state.repo_generation != state.catalog_generation; }

// Sends each line as "boot_progress" once the application handle is set; a
// line before that is dropped for good.
ProgressSink boot_progress(const AppCell& app) {
  return [&app](std::string_view line) {
    if (Host* host = app.get()) host->emit("boot_progress", lvkw_core::util::json::Json(std::string(line)));
  };
}

// A task that waits here may wait out a whole build. Its thread stands
// outside the task pool's limit meanwhile, so any number of waiters leaves
// the other commands threads to run on.
FifoLock::Guard enter_gate(const CatalogDeps& deps) {
  if (auto free = deps.shared.catalog_gate.try_acquire()) return std::move(*free);
  const ElasticPool::Parked parked = deps.runtime.tasks().park();
  return deps.shared.catalog_gate.acquire();
}

ApiResult<void> build(const CatalogDeps& deps, bool force, bool fresh) {
  LoadRequest request;
  request.force = force;
  std::uint64_t generation = 0;
  {
    auto state = deps.shared.state.lock();
    state->builds_started += 1;
    if (force) state->last_forced_build = state->builds_started;
    request.cache_first = !force && !fresh && !state->catalog && state->repo_generation == state->catalog_generation;
    generation = state->repo_generation;
  }

  auto store = open_store();
  if (!store) return std::unexpected(std::move(store.error()));
  const auto settings = store->settings();
  request.proxy = settings.proxy;
  request.offline = settings.offline;
  request.repos = current_repos(*store);
  auto cache_dir = lvkw_core::paths::manager_cache_dir();
  if (!cache_dir) return std::unexpected(ApiError::from(cache_dir.error()));
  request.cache_dir = std::move(*cache_dir);

  auto loaded = deps.runtime.run_blocking(
      [&request, &services = deps.services, sink = boot_progress(deps.app)]() mutable {
        return load_catalog(request, services, std::move(sink));
      });
  if (!loaded) return std::unexpected(api_err(loaded.error()));

  CatalogPtr built = std::make_shared<const catalog::Catalog>(std::move(loaded->catalog));
  {
    auto state = deps.shared.state.lock();
    // The old catalog may be big: it goes (when nobody reads it) after the lock.
    std::swap(state->catalog, built);
    state->catalog_generation = generation;
    state->catalog_from_cache = loaded->from_cache;
  }
  return {};
}

}  // namespace

ApiResult<CatalogPtr> current_catalog(const CatalogDeps& deps, bool force, bool fresh) {
  std::uint64_t mark = 0;
  bool needed = false;
  {
    auto state = deps.shared.state.lock();
    needed = force || stale(*state) || (fresh && state->catalog_from_cache);
    mark = state->builds_started;
  }
  if (needed) {
    const FifoLock::Guard gate = enter_gate(deps);
    {
      auto state = deps.shared.state.lock();
      needed = stale(*state) || (force && state->last_forced_build <= mark) || (fresh && state->catalog_from_cache);
    }
    if (needed) {
      if (auto built = build(deps, force, fresh); !built) return std::unexpected(std::move(built.error()));
    }
  }
  auto state = deps.shared.state.lock();
  if (!state->catalog) return std::unexpected(api_err("no catalog has been built"));
  return state->catalog;
}

LoadedCatalog load_catalog(const LoadRequest& request, const Services& services, ProgressSink sink) {
  const auto platform = lvkw_core::model::kHostPlatform;
  if (request.cache_first && !request.offline) {
    const auto fetcher = services.catalog_fetcher(request.proxy);
    catalog::Catalog cached = services.load_catalog(*fetcher, platform, request.cache_dir, false, true, request.repos);
    const std::size_t fixed = catalog::SOURCES.size();
    // Only the fixed sources decide: a repository without a cached copy
    // shows its error in the kept catalog.
    if (cached.sources.size() >= fixed &&
        std::all_of(cached.sources.begin(), cached.sources.begin() + fixed, [](const auto& s) { return s.ok; })) {
      return {std::move(cached), true};
    }
  }
  const ProgressFetcher fetcher(services.catalog_fetcher(request.proxy), services.clock, std::move(sink));
  return {services.load_catalog(fetcher, platform, request.cache_dir, request.force, request.offline, request.repos),
          false};
}

}  // namespace lvkw_app
