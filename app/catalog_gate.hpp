// The way every command reaches the catalog. The catalog is built once, kept
// in the shared state and lent to each caller; it is rebuilt, one build at a
// time behind the catalog gate, when it is missing, when the repository list
// changed since its build started, when a caller forces a new load, or when
// a caller wants a fresh one and the stored one came from the cache alone.
// The caller's work function then runs on the blocking pool with a counted
// reference of its own, outside the gate, so work functions run side by side
// and alongside a later build.
//
// The first build after start-up reads the source cache alone and keeps that
// catalog when the five fixed sources are all there, so the first page needs
// no network. Any other build is a normal load through a ProgressFetcher,
// whose lines go out as "boot_progress" events once the application handle
// is set.
//
// Thread safety: call from command tasks (any thread but a blocking-pool
// one, since the call waits for blocking work). A task of the runtime's task
// pool that has to wait for the gate parks its thread outside the pool's
// limit meanwhile. The gate may be held while the state lock is taken, never
// the reverse.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/api_error.hpp"
#include "app/handler/context.hpp"
#include "app/progress_fetcher.hpp"
#include "app/runtime.hpp"
#include "app/services.hpp"
#include "app/shared.hpp"
#include "core/catalog/catalog.hpp"
#include "core/repos.hpp"

namespace lvkw_app {

// What the gate works with: the shared state, the blocking pool, the seams
// (fetcher, loader, clock) and the cell the boot-progress lines go through.
struct CatalogDeps {
  Shared& shared;
  Runtime& runtime;
  const Services& services;
  const AppCell& app;
};

// The catalog to use now: the stored one while it serves, else a new one
// built behind the gate and stored. Fails when the build cannot start (no
// data or cache folder) or its loader failed; the stored catalog then stays.
ApiResult<std::shared_ptr<const lvkw_core::catalog::Catalog>> current_catalog(const CatalogDeps& deps, bool force,
                                                                              bool fresh);

// current_catalog, then `f(const Catalog&)` on the blocking pool; its value,
// or `other` with the runtime's text when it threw.
template <class F>
auto with_catalog_mode(const CatalogDeps& deps, bool force, bool fresh, F&& f)
    -> ApiResult<std::invoke_result_t<std::decay_t<F>&, const lvkw_core::catalog::Catalog&>> {
  using T = std::invoke_result_t<std::decay_t<F>&, const lvkw_core::catalog::Catalog&>;
  auto catalog = current_catalog(deps, force, fresh);
  if (!catalog) return std::unexpected(std::move(catalog.error()));
  auto done = deps.runtime.run_blocking(
      [catalog = std::move(*catalog), fn = std::forward<F>(f)]() mutable -> T { return fn(*catalog); });
  if (!done) return std::unexpected(api_err(done.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*done);
  }
}

// with_catalog_mode without force or fresh: what every command but
// refresh_sources uses.
template <class F>
auto with_catalog(const CatalogDeps& deps, F&& f) {
  return with_catalog_mode(deps, false, false, std::forward<F>(f));
}

// The same for a command handler, over what its context holds.
inline CatalogDeps catalog_deps(Context& ctx) { return {ctx.state, ctx.runtime, ctx.services, ctx.app}; }

template <class F>
auto with_catalog_mode(Context& ctx, bool force, bool fresh, F&& f) {
  return with_catalog_mode(catalog_deps(ctx), force, fresh, std::forward<F>(f));
}

template <class F>
auto with_catalog(Context& ctx, F&& f) {
  return with_catalog_mode(catalog_deps(ctx), false, false, std::forward<F>(f));
}

// A work function's own failure joined with the gate's.
template <class T>
ApiResult<T> flatten(ApiResult<ApiResult<T>> nested) {
  if (!nested) return std::unexpected(std::move(nested.error()));
  return std::move(*nested);
}

// ---- the loader, one blocking task per build ---------------------------------

struct LoadRequest {
  std::string proxy;
  bool offline = false;
  std::vector<lvkw_core::repos::Repo> repos;
  bool cache_first = false;
  bool force = false;
  std::filesystem::path cache_dir;
};

struct LoadedCatalog {
  lvkw_core::catalog::Catalog catalog;
  bool from_cache = false;  // accepted from the source cache alone
};

// With cache_first (and not offline): the cache alone, kept when the five
// fixed sources all read; otherwise, or when that copy is not kept, a normal
// load through a new ProgressFetcher whose lines go to `sink`.
LoadedCatalog load_catalog(const LoadRequest& request, const Services& services, ProgressSink sink);

}  // namespace lvkw_app
