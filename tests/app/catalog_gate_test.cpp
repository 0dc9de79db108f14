/*
 * Drives the catalog gate with a command world whose loader is wrapped, so a test can count loads,
 * park one half way or make it throw. Calls go in on threads of their own and answer the address
 * of the catalog their work function was given, so equal addresses mean the same build. Threads
 * are put in order by waiting for a state, such as a load having been entered or a number of
 * waiters at the gate, instead of by sleeping. The build counters and generations in the shared
 * state then tell which builds ran and whether the stored catalog is current.
 */
#include "app/catalog_gate.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/current_repos.hpp"
#include "app/dispatch/table.hpp"
#include "app/host.hpp"
#include "core/paths.hpp"
#include "tests/support/app_world.hpp"
#include "tests/support/catalog_world.hpp"
#include "tests/support/fake_fetcher.hpp"
#include "tests/support/gate.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_app {
namespace {

namespace fs = std::filesystem;
namespace cw = lvkw_test::catalog_world;
using lvkw_core::catalog::Catalog;
using lvkw_core::catalog::SOURCES;
using lvkw_core::manager::Store;
using namespace std::chrono_literals;

constexpr auto kLong = 60s;  // only ends a hung test

// A load held inside the loader until the test lets it go.
struct HeldLoad {
  // Opened by the loader once it is inside, so the test knows that the build holds the gate before
  // it goes on.
  lvkw_test::Gate entered;
  lvkw_test::Gate release;
};

// The gate over one command world, with a counted loader that a test can
// hold at a given load or make throw.
class CatalogGateTest : public ::testing::Test {
 protected:
  std::atomic<int> loads{0};
  // The loader runs on build threads and reads the two members below under this lock.
  std::mutex hooks_mutex;
  std::map<int, std::shared_ptr<HeldLoad>> held;  // by load number, from 1
  std::function<void()> before_load;              // may throw
  Services services;                              // those of the world's commands
  // Members are built in declaration order, so everything the callback uses, `services` above all,
  // has to stand above the world. The chained assignment gives the world and the fixture the same
  // wrapped loader.
  lvkw_test::AppWorld world{[this](Services& s) { services = s = counted(std::move(s)); }};
  lvkw_test::FakeFetcher& fetcher = world.fetcher();
  Shared& shared = world.shared();
  CatalogDeps deps{shared, world.commands().runtime(), services, world.commands().app()};

  // Lets go of any load still parked before the members are destroyed, since a parked loader would
  // otherwise sit out the whole of kLong.
  void TearDown() override {
    std::lock_guard lock(hooks_mutex);
    for (auto& [n, h] : held) h->release.open();
  }

  // Replaces the loader and passes the other services through. The new loader captures the
  // fixture, so it must not run after the fixture is gone.
  Services counted(Services s) {
    s.load_catalog = [this](const lvkw_core::net::Fetcher& f, lvkw_core::model::Platform platform,
                            const fs::path& cache_dir, bool force, bool offline,
                            const std::vector<lvkw_core::repos::Repo>& repos) {
      // Each load takes its number once: two loads running together get 1 and 2, and an entry
      // held[2] stops just the second.
      const int n = ++loads;
      std::shared_ptr<HeldLoad> hold;
      std::function<void()> hook;
      {
        // The hooks are copied out and the lock dropped before any waiting. A loader parked with
        // the lock held would block hold_load, and TearDown could not get in to release it.
        std::lock_guard lock(hooks_mutex);
        // Asking contains first matters: held[n] on a missing number would insert a null pointer,
        // which TearDown would then follow.
        if (held.contains(n)) hold = held[n];
        hook = before_load;
      }
      if (hold) {
        hold->entered.open();
        // A wait that runs out is recorded as a failure, but the load still goes on, so the test
        // ends.
        EXPECT_TRUE(hold->release.wait_for(kLong));
      }
      // Runs after the count and the hold, so a load that throws here has been counted but has
      // read no source.
      if (hook) hook();
      return lvkw_core::catalog::load_with_repos(f, platform, cache_dir, force, offline, repos);
    };
    return s;
  }

  // Has to be called before load n begins, because the loader looks its number up once. The caller
  // shares ownership, so the gates stay usable after the map is cleared.
  std::shared_ptr<HeldLoad> hold_load(int n) {
    std::lock_guard lock(hooks_mutex);
    return held[n] = std::make_shared<HeldLoad>();
  }

  fs::path cache_dir() const { return lvkw_core::paths::manager_cache_dir().value(); }
  Store store() const { return Store::open_default().value(); }

  // A call through the gate on a thread of its own; it answers the catalog
  // its work function was given.
  std::future<ApiResult<const Catalog*>> start(bool force, bool fresh) {
    // The async policy is needed: a deferred call would not start until get(), and a test waiting
    // for it to reach the gate would time out. The future also blocks in its destructor until the
    // call has ended.
    return std::async(std::launch::async, [this, force, fresh] {
      return with_catalog_mode(deps, force, fresh, [](const Catalog& c) { return &c; });
    });
  }
  ApiResult<const Catalog*> call(bool force = false, bool fresh = false) { return start(force, fresh).get(); }

  std::vector<std::string> boot_lines() {
    std::vector<std::string> out;
    for (const auto& payload : world.host().events("boot_progress")) out.push_back(payload.get<std::string>());
    return out;
  }

  // A command's own handler as one task on `runtime`, as the dispatcher runs
  // it, with the world's state and seams.
  std::future<Outcome> run_on(Runtime& runtime, std::string_view name) {
    // The promise is shared because the task goes on after this function has returned with the
    // future.
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto answer = promise->get_future();
    // The name is captured as a view and the runtime by reference, so both must outlive the task;
    // the callers here pass string literals.
    runtime.spawn([this, &runtime, name, promise] {
      const Command& row = command_table()[find_command(name).value()];
      // The arguments come from an empty object, so this suits commands that can run without any.
      auto args = decode_args(name, row.args, lvkw_core::util::json::Json::object());
      Context ctx{name, shared, world.host(), services, runtime, world.commands().app()};
      auto result = row.handler(ctx, args.value());
      promise->set_value(result ? Outcome(std::move(*result)) : Outcome(std::move(result.error())));
    });
    return answer;
  }

  // Copies the whole state under the lock, so the fields of one copy belong together. Two calls
  // give two copies, between which a build may have finished.
  AppState state() { return *shared.state.lock(); }
  // Null until a build has stored a catalog. The state keeps the ownership; the pointer is for
  // comparing, or for reading while no build can replace it.
  const Catalog* stored() { return shared.state.lock()->catalog.get(); }
};

// Both calls have asked before any build starts, so one forced build is recent enough for both.
// The first through the gate starts build 1, and the second takes its catalog instead of starting
// build 2.
TEST_F(CatalogGateTest, TwoForcedCallsQueuedAtTheGateBuildOnce) {
  cw::serve(fetcher);
  // Locals are destroyed in reverse order. If an assertion ends the test early, the gate must be
  // released first, because these futures block until their calls have passed it.
  std::future<ApiResult<const Catalog*>> first, second;  // ended after the gate, whatever happens
  auto gate = shared.catalog_gate.acquire();
  first = start(true, false);
  second = start(true, false);
  ASSERT_TRUE(shared.catalog_gate.wait_for_waiters(2, kLong));
  gate.release();

  const auto a = first.get(), b = second.get();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(state().builds_started, 1u);
  EXPECT_EQ(state().last_forced_build, 1u);
  EXPECT_EQ(fetcher.count(SOURCES[0].url), 1u);
}

// A build already under way may have read its sources before the forced call was made, so its
// result does not satisfy that call, even if it was forced itself.
TEST_F(CatalogGateTest, AForcedCallDuringAnotherBuildBuildsAgain) {
  for (const bool first_forced : {false, true}) {
    SCOPED_TRACE(first_forced);
    // Load numbers start again in each round, so that hold_load(1) catches the first load of this
    // round.
    loads = 0;
    // With a catalog still stored, the unforced call of a round could be answered without a build,
    // and the held load would not be entered.
    shared.state.lock()->catalog.reset();
    fs::remove_all(cache_dir());
    cw::seed_cache(cache_dir());
    cw::serve(fetcher);
    // The build counter runs on through both rounds: base is 0 in the first and 2 in the second,
    // which therefore ends at 4.
    const int base = static_cast<int>(state().builds_started);
    auto load = hold_load(1);

    auto running = start(first_forced, false);
    ASSERT_TRUE(load->entered.wait_for(kLong));
    auto forced = start(true, false);
    ASSERT_TRUE(shared.catalog_gate.wait_for_waiters(1, kLong));
    load->release.open();

    const auto a = running.get(), b = forced.get();
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(*b, stored());
    EXPECT_EQ(state().builds_started, static_cast<std::uint64_t>(base + 2));
    // This is the number of the latest forced build, not a count of them: the first round has one
    // forced build and still ends at base + 2.
    EXPECT_EQ(state().last_forced_build, static_cast<std::uint64_t>(base + 2));
    EXPECT_EQ(loads, 2);  // the first from the cache alone, or forced; the second forced
    std::lock_guard lock(hooks_mutex);
    held.clear();
  }
}

// A build is stored under the repository generation it started from. The change half way moves
// repo_generation to 1 while the catalog keeps 0, and that difference makes the next plain call
// build again.
TEST_F(CatalogGateTest, ARepositoryChangeDuringABuildIsStoredAndRebuiltNextTime) {
  cw::seed_cache(cache_dir());
  auto load = hold_load(1);
  auto running = start(false, false);
  ASSERT_TRUE(load->entered.wait_for(kLong));
  // Called while the build holds the gate, so a repository change does not wait for a running
  // build.
  invalidate_repos(shared);
  load->release.open();

  const auto built = running.get();
  ASSERT_TRUE(built);
  EXPECT_EQ(*built, stored());
  EXPECT_EQ(state().catalog_generation, 0u);
  EXPECT_EQ(state().repo_generation, 1u);

  const auto next = call();
  ASSERT_TRUE(next);
  EXPECT_NE(*next, *built);
  EXPECT_EQ(state().catalog_generation, 1u);
  EXPECT_EQ(loads, 2);
  ASSERT_TRUE(call());  // current now: no build
  EXPECT_EQ(loads, 2);
}

// The first build tries the cache alone and accepts it once the five fixed sources are there. A
// user repository without a cached copy is listed as failed and does not hold the catalog back.
TEST_F(CatalogGateTest, TheFirstBuildTakesTheCacheWhenTheFixedSourcesAreThere) {
  lvkw_core::repos::RepoSettings repos;
  repos.user.push_back(cw::user_repo());
  ASSERT_TRUE(store().set_repo_settings(repos));
  // The ids in the list are left out of the cache; here that is the user repository.
  cw::seed_cache(cache_dir(), {cw::user_repo_source_id()});
  cw::serve(fetcher);

  ASSERT_TRUE(call());
  EXPECT_TRUE(fetcher.calls().empty());
  EXPECT_EQ(loads, 1);
  EXPECT_TRUE(state().catalog_from_cache);
  const auto& sources = stored()->sources;
  // Five fixed sources and the one user repository, which comes last at index 5.
  ASSERT_EQ(sources.size(), 6u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_TRUE(sources[i].ok && sources[i].from_cache) << sources[i].id;
  EXPECT_EQ(sources[5].id, cw::user_repo_source_id());
  EXPECT_FALSE(sources[5].ok);
  EXPECT_EQ(sources[5].error, "no cached copy");
  EXPECT_TRUE(boot_lines().empty());

  // A fresh call replaces it through a normal load, which fetches what is
  // missing; a plain call keeps it.
  ASSERT_TRUE(call(false, false));
  EXPECT_EQ(loads, 1);
  // A catalog taken from the cache alone is not enough for a fresh call, so this starts load 2
  // although nothing was invalidated.
  ASSERT_TRUE(call(false, true));
  EXPECT_EQ(loads, 2);
  EXPECT_FALSE(state().catalog_from_cache);
  EXPECT_EQ(fetcher.count(cw::kUserRepoUrl), 1u);
  EXPECT_EQ(fetcher.count(SOURCES[0].url), 0u);  // fresh in the cache
  EXPECT_TRUE(stored()->sources[5].ok);
}

// The attempt from the cache alone goes through the loader too, so a refused one shows in the
// count: 1 for the attempt and 1 for the normal load, which downloads just the missing source.
TEST_F(CatalogGateTest, OneFixedSourceMissingFromTheCacheMeansANormalLoad) {
  cw::seed_cache(cache_dir(), {std::string(SOURCES[2].id)});
  cw::serve(fetcher);
  ASSERT_TRUE(call());
  EXPECT_EQ(loads, 2);  // the cache alone, refused; then the normal load
  EXPECT_FALSE(state().catalog_from_cache);
  EXPECT_EQ(fetcher.count(SOURCES[2].url), 1u);
  EXPECT_EQ(fetcher.count(SOURCES[0].url), 0u);
  for (const auto& s : stored()->sources) EXPECT_TRUE(s.ok) << s.id;
}

// Offline there is no separate attempt from the cache, so a missing source costs no second load.
// catalog_from_cache stays false although no download was made: it marks a catalog that a fresh
// call should replace, and offline there is nothing better to fetch.
TEST_F(CatalogGateTest, OfflineTheFirstBuildIsANormalLoadThatAFreshCallKeeps) {
  lvkw_core::manager::Settings settings;
  settings.offline = true;
  ASSERT_TRUE(store().set_settings(settings));
  cw::seed_cache(cache_dir(), {std::string(SOURCES[1].id)});
  cw::serve(fetcher);

  ASSERT_TRUE(call());
  EXPECT_EQ(loads, 1);
  EXPECT_FALSE(state().catalog_from_cache);
  EXPECT_TRUE(fetcher.calls().empty());
  EXPECT_EQ(stored()->sources[1].error, "no cached copy");
  ASSERT_TRUE(call(false, true));
  EXPECT_EQ(loads, 1);
}

// Build 1 succeeds, then build 2 (plain) and build 3 (forced) throw. The counters move to 3 when
// the builds start, while the catalog, its generation and its cache flag stay those of build 1.
TEST_F(CatalogGateTest, ALoaderThatThrowsChangesNothingButTheCounters) {
  cw::seed_cache(cache_dir());
  ASSERT_TRUE(call());
  const Catalog* before = stored();
  // Without this the plain call would find the catalog current and not reach the throwing loader.
  invalidate_repos(shared);
  before_load = [] { throw std::runtime_error("loader broke"); };

  for (const bool force : {false, true}) {
    const auto failed = call(force, false);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), api_err("background task failed: loader broke"));
  }
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(state().catalog_generation, 0u);
  EXPECT_TRUE(state().catalog_from_cache);
  EXPECT_EQ(state().builds_started, 3u);
  EXPECT_EQ(state().last_forced_build, 3u);
  // The permit taken here is a temporary and is given back at the end of the statement, so the
  // call below can pass.
  EXPECT_TRUE(shared.catalog_gate.try_acquire().has_value()) << "the gate is free again";

  before_load = nullptr;
  const auto next = call();
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, stored());
  EXPECT_NE(*next, before);
  EXPECT_EQ(state().catalog_generation, 1u);
}

TEST_F(CatalogGateTest, AWorkFunctionThatThrowsAnswersOther) {
  cw::seed_cache(cache_dir());
  // The return type is spelled out because a body that does nothing but throw would be deduced as
  // void.
  const auto failed = with_catalog(deps, [](const Catalog&) -> int { throw std::runtime_error("work broke"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), api_err("background task failed: work broke"));
  EXPECT_NE(stored(), nullptr);  // the build itself stands
}

TEST_F(CatalogGateTest, BootProgressLinesBeforeTheHandleIsSetAreDropped) {
  cw::serve(fetcher);
  ASSERT_TRUE(call(true, false));
  EXPECT_TRUE(boot_lines().empty());

  world.commands().app().set(world.host());
  // The first load's downloads are counted too but gave no lines, so they are taken off below. If
  // the second load makes N downloads, N + 2 lines are expected.
  const std::size_t before = fetcher.calls().size();
  ASSERT_TRUE(call(true, false));
  const auto lines = boot_lines();
  // One per download of this load alone, and one per failure: the world
  // leaves the two extra indexes unserved.
  const auto starting = [&](std::string_view prefix) {
    return std::count_if(lines.begin(), lines.end(), [&](const auto& l) { return l.starts_with(prefix); });
  };
  EXPECT_EQ(starting("Fetching "), static_cast<std::ptrdiff_t>(fetcher.calls().size() - before));
  EXPECT_EQ(starting("Failed: "), 2);
  EXPECT_EQ(lines.size(), fetcher.calls().size() - before + 2);
  const auto shown = "Fetching " + std::string(SOURCES[0].url.substr(8)) + " \u2026";
  EXPECT_EQ(std::count(lines.begin(), lines.end(), shown), 1);
}

// The gate covers the build, not the work done with its result. If work functions ran one at a
// time, the second could not get in while the first waits, and both_in would time out.
TEST_F(CatalogGateTest, WorkFunctionsRunSideBySideOnTheCatalogTheyWereGiven) {
  cw::seed_cache(cache_dir());
  ASSERT_TRUE(call());
  const Catalog* first = stored();

  // Both work functions wait inside until both are in, then until the test
  // lets them go.
  std::atomic<int> inside{0};
  lvkw_test::Gate both_in, release;
  auto work = [&] {
    return std::async(std::launch::async, [&] {
      return with_catalog(deps, [&](const Catalog& c) {
        if (++inside == 2) both_in.open();
        EXPECT_TRUE(both_in.wait_for(kLong));
        EXPECT_TRUE(release.wait_for(kLong));
        return std::make_pair(&c, c.components.size());
      });
    });
  };
  auto w1 = work(), w2 = work();
  ASSERT_TRUE(both_in.wait_for(kLong));

  // A rebuild waits at the gate while they run, then replaces the catalog.
  std::future<ApiResult<const Catalog*>> rebuild;  // ended after the gate, whatever happens
  // Taking the gate here succeeds with both work functions still inside, so they do not hold it.
  auto gate = shared.catalog_gate.acquire();
  invalidate_repos(shared);
  rebuild = start(false, false);
  ASSERT_TRUE(shared.catalog_gate.wait_for_waiters(1, kLong));
  gate.release();
  const auto rebuilt = rebuild.get();
  ASSERT_TRUE(rebuilt);
  // The two callers still keep the first catalog alive, so the new one cannot have been given the
  // same address.
  EXPECT_NE(*rebuilt, first);

  release.open();
  const auto r1 = w1.get(), r2 = w2.get();
  ASSERT_TRUE(r1 && r2);
  EXPECT_EQ(r1->first, first);
  EXPECT_EQ(r2->first, first);
  // The work functions read the size after the state had dropped their catalog, which works
  // because each call keeps a share in it. Both catalogs come from the same cache, so the sizes
  // agree.
  EXPECT_EQ(r1->second, (*rebuilt)->components.size());  // read whole after the replacement
}

// One builder and five waiters are six callers for two threads. If waiting callers kept their
// threads, list_installs would find none free, so its answer shows that a wait at the gate gives
// the thread back.
TEST_F(CatalogGateTest, CallersWaitingForABuildLeaveTheTaskPoolToOtherCommands) {
  cw::seed_cache(cache_dir());
  // Two task threads: one builds, and the waiters outnumber what is left.
  Runtime runtime(ElasticPool::Limits{.max_threads = 2});
  auto load = hold_load(1);
  // Declared after the runtime and so destroyed before it. After a failed assertion the builder
  // would otherwise stay parked while the runtime waits for it.
  const struct Release {
    HeldLoad& load;
    ~Release() { load.release.open(); }  // before the runtime joins its tasks
  } release_on_exit{*load};

  constexpr std::size_t kWaiters = 5;
  std::vector<std::future<Outcome>> callers;
  callers.push_back(run_on(runtime, "catalog"));
  // The first caller must be inside the loader before the others start, so that it is the builder
  // and the other five are the waiters.
  ASSERT_TRUE(load->entered.wait_for(kLong));
  for (std::size_t i = 0; i < kWaiters; ++i) callers.push_back(run_on(runtime, "catalog"));
  ASSERT_TRUE(shared.catalog_gate.wait_for_waiters(kWaiters, kLong));

  // A command that never enters the gate answers while they all wait.
  auto listed = run_on(runtime, "list_installs");
  ASSERT_EQ(listed.wait_for(kLong), std::future_status::ready);
  EXPECT_EQ(listed.get(), Outcome(lvkw_core::util::json::Json::array()));
  // A wait of zero only polls. None of the six has answered yet, so list_installs did not simply
  // run after them.
  for (auto& caller : callers) EXPECT_EQ(caller.wait_for(0s), std::future_status::timeout);

  // Then every waiter answers from the one build.
  load->release.open();
  const Outcome first = callers.front().get();
  ASSERT_TRUE(std::holds_alternative<lvkw_core::util::json::Json>(first));
  for (std::size_t i = 1; i < callers.size(); ++i) EXPECT_EQ(callers[i].get(), first) << i;
  EXPECT_EQ(loads, 1);
}

// Both installations list the shared address under different names. The address appears once, as
// "First Name" from installation a, and "Second Name" is dropped.
TEST_F(CatalogGateTest, CurrentReposNamesARemoteOnceAsTheFirstInstallationDoes) {
  const std::string shared_url = "https://shared.example/index.xml";
  lvkw_core::manager::InstallsFile file;
  file.detected = true;
  for (const auto& [id, remote_name] : {std::pair{"a", "First Name"}, std::pair{"b", "Second Name"}}) {
    const fs::path resource = world.tmp() / id;
    // Each file holds two remotes, the shared one and one of its own, so the merged list has five
    // entries: two built in, the shared one, "Only a" and "Only b".
    world.tmp().write(fs::path(id) / "reapack.ini", "[remotes]\nsize=2\nremote0=" + std::string(remote_name) + "|" +
                                                 shared_url + "|1\nremote1=Only " + id +
                                                 "|https://only-" + id + ".example/index.xml|1\n");
    lvkw_core::model::Install install;
    install.id = id;
    install.label = id;
    install.kind = lvkw_core::model::InstallKind::Portable;
    install.resource_dir = resource;
    file.installs.push_back(install);
  }
  ASSERT_TRUE(store().save_installs_file(file));

  const auto list = current_repos();
  ASSERT_TRUE(list);
  std::vector<std::string> names;
  for (const auto& repo : *list) names.push_back(repo.name);
  EXPECT_EQ(names, (std::vector<std::string>{std::string(lvkw_core::repos::kBuiltinRepos[0].name),
                                             std::string(lvkw_core::repos::kBuiltinRepos[1].name), "First Name",
                                             "Only a", "Only b"}));
  // Index 2 is the first entry after the two built-in repositories.
  EXPECT_EQ((*list)[2].origin, lvkw_core::repos::RepoOrigin::Reapack);
}

}  // namespace
}  // namespace lvkw_app
