// The command layer's memory for the life of the process: the run claim, the
// planned runs, the cached catalog with its bookkeeping and the counters.
// Nothing of it is saved; it starts empty at every start.
//
// Locking: `Shared::state` is held only for short sections and never across a
// wait; nobody keeps references into the state after unlocking (the catalog
// leaves as a shared reference, plans as copies or by removal). The catalog
// gate may be held while the state lock is taken, never the reverse. A holder
// that threw leaves the lock free and the state as it left it; nothing marks
// the state as broken.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/api_error.hpp"
#include "app/repo_settings_lock.hpp"
#include "app/runtime.hpp"
#include "core/catalog/catalog.hpp"
#include "core/model.hpp"
#include "core/plan/plan.hpp"
#include "core/util/cancel_poll.hpp"

namespace lvkw_app {

class Host;

// One stored plan.
struct PlannedRun {
  lvkw_core::plan::Plan plan;
  // The installation the plan was computed for; for a new installation, the
  // one that applying the plan creates.
  lvkw_core::model::Install install;
  // A plan of new_install_plan: applying it registers the installation.
  bool new_install = false;
};

struct AppState {
  // The run claim: the label (installation id) of the one plan run, undo,
  // backup or restore in progress.
  std::optional<std::string> running;
  // The claimed run's cancel request, new with each claim and gone with it:
  // the cancel command asks through it.
  std::optional<lvkw_core::util::CancelSource> run_cancel;
  // Plans by id ("p1", "p2", ...), kept until a real run uses them.
  std::map<std::string, PlannedRun> plans;
  // The cached catalog, replaced whole, never changed in place.
  std::shared_ptr<const lvkw_core::catalog::Catalog> catalog;
  std::uint64_t builds_started = 0;
  std::uint64_t last_forced_build = 0;
  std::uint64_t repo_generation = 0;
  // repo_generation as read when the cached catalog's build started.
  std::uint64_t catalog_generation = 0;
  // Raised before each new plan id, so the first is "p1".
  std::uint64_t plan_counter = 0;
  bool catalog_from_cache = false;
};

// A value behind a mutex, reached only through a lock.
template <class T>
class Guarded {
 public:
  class Locked {
   public:
    T* operator->() const { return value_; }
    T& operator*() const { return *value_; }

   private:
    friend class Guarded;
    Locked(std::mutex& mu, T& value) : lock_(mu), value_(&value) {}
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  [[nodiscard]] Locked lock() { return Locked(mu_, value_); }

 private:
  std::mutex mu_;
  T value_{};
};

struct Shared {
  Guarded<AppState> state;
  // Held only while a catalog build runs, so that one build runs at a time.
  FifoLock catalog_gate;
  // Every change of repos.json and of the approved hosts goes through it.
  RepoSettingsLock repo_settings;
};

inline constexpr std::string_view kRunBusyText = "another plan or backup is already running";
// The refusal of apply_plan and undo_journal.
inline constexpr std::string_view kPlanBusyText = "another plan is already running";

// The run claim while held. Every claimer keeps one: it releases the claim
// explicitly once its blocking work has ended, before its final event and
// answer; on every other way out (an early return, an exception) the
// destructor does. The claimer hands cancel_flag() to the work it runs (a
// run that takes no cancel, like undo, leaves it).
class RunClaim {
 public:
  RunClaim(RunClaim&& other) noexcept
      : shared_(std::exchange(other.shared_, nullptr)), cancel_(std::move(other.cancel_)) {}
  RunClaim& operator=(RunClaim&& other) noexcept;
  RunClaim(const RunClaim&) = delete;
  RunClaim& operator=(const RunClaim&) = delete;
  ~RunClaim() { release(); }

  // Under the state lock, clears the claim; later calls do nothing.
  void release();
  bool held() const { return shared_ != nullptr; }
  // The flag the cancel command sets while this claim is held; it stays
  // readable after release.
  const std::atomic<bool>& cancel_flag() const { return cancel_.flag(); }

 private:
  friend std::optional<RunClaim> try_claim(Shared& shared, AppState& locked, std::string_view label);
  RunClaim(Shared* shared, lvkw_core::util::CancelSource cancel) : shared_(shared), cancel_(std::move(cancel)) {}
  Shared* shared_;
  lvkw_core::util::CancelSource cancel_;
};

// Asks the claimed run, if any, to stop at its next check. Does nothing when
// no claim is held: the next run has a request of its own.
void cancel_run(Shared& shared);

// Takes the claim for `label`, or refuses with `unsupported` and `busy_text`
// when another holds it (changing nothing).
ApiResult<RunClaim> claim_run(Shared& shared, std::string_view label, std::string_view busy_text = kRunBusyText);

// The same test and set inside a section that already holds the state lock
// (`locked` is that lock's state), for a claimer that does more under the
// same lock. Nothing when the claim is held. The claim must be released
// after that lock has been let go.
std::optional<RunClaim> try_claim(Shared& shared, AppState& locked, std::string_view label);

// Marks the cached catalog stale after a change of the repository list.
void invalidate_repos(Shared& shared);

// The application handle for boot-progress events, set once. Each Commands
// owns one and sets it when the window is ready; a second set keeps the
// first. The catalog loader's fetcher holds a reference to the cell (the
// Commands outlives every load, since it joins its pools) and sends
// "boot_progress" through get(), dropping the line while it is still empty.
class AppCell {
 public:
  // True when this call set it. `host` must outlive the cell.
  bool set(Host& host);
  Host* get() const { return host_.load(std::memory_order_acquire); }

 private:
  std::atomic<Host*> host_{nullptr};
};

}  // namespace lvkw_app
