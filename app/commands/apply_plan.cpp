/*
 * Takes a stored plan out of the shared state, checks it, and either answers a dry run or runs the
 * executor on the blocking pool. A dry run and the refusals before the run put the plan back; a
 * run that starts uses it up. The run claim is taken after the checks and released before
 * "apply_done" is sent. The run id travels through a JournalIdSlot, so that a failed run can still
 * name its journal.
 */
#include "app/commands/apply_plan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/commands/apply_events.hpp"
#include "app/install_reach.hpp"
#include "app/journal_view.hpp"
#include "core/exec/files.hpp"
#include "core/exec/run.hpp"

namespace lvkw_app {

namespace exec = lvkw_core::exec;
using lvkw_core::plan::Journal;
using lvkw_core::util::json::Json;

namespace {

// Extracting the node under the lock makes lookup and removal one step, so two calls with the same
// id cannot both get the plan. An unknown id gives nullopt.
std::optional<PlannedRun> take_plan(Shared& shared, const std::string& plan_id) {
  auto state = shared.state.lock();
  auto node = state->plans.extract(plan_id);
  if (node.empty()) return std::nullopt;
  return std::move(node.mapped());
}

// For a caller that already holds the state lock. A plan stored under the same id in the meantime
// is replaced.
void put_back(AppState& locked, const std::string& plan_id, PlannedRun run) {
  locked.plans.insert_or_assign(plan_id, std::move(run));
}

// For a caller that does not hold the lock. The temporary guard lives to the end of the full
// expression, so it covers the whole insertion.
void put_back(Shared& shared, const std::string& plan_id, PlannedRun run) {
  put_back(*shared.state.lock(), plan_id, std::move(run));
}

// The run id the executor reported, read after the run from the command's side.
class JournalIdSlot {
 public:
  // The text is copied, so the view need only be valid during the call.
  void set(std::string_view id) {
    std::lock_guard lock(mu_);
    id_ = std::string(id);
  }
  // Returns a copy made under the lock; it is empty as long as no run id has been reported.
  std::optional<std::string> get() const {
    std::lock_guard lock(mu_);
    return id_;
  }

 private:
  mutable std::mutex mu_;
  std::optional<std::string> id_;
};

// Executes no step: it fills in a journal by hand and shows it through journal_view like a real
// one. Nothing here gives that journal steps, so the count is set afterwards from the plan.
Json dry_run_view(const lvkw_core::plan::Plan& plan) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives a negative count, which becomes 0 and the id "dry-0".
  const auto seconds = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
  Journal dry;
  dry.id = fmt::format("dry-{}", seconds);
  dry.time = exec::now_text();
  dry.install_id = plan.install_id;
  dry.title = fmt::format("Dry run: {}", plan.title);
  dry.complete = true;
  Json view = journal_view(dry, false);
  view["steps"] = static_cast<std::uint64_t>(plan.steps.size());
  return view;
}

// Offline mode forbids the network, and a staging step would go there (or
// unpack what was never fetched).
std::optional<ApiError> offline_refusal(Context& ctx, const lvkw_core::plan::Plan& plan) {
  if (std::ranges::none_of(plan.steps, [](const auto& step) { return step.is_staging(); })) return std::nullopt;
  // Reached only when the plan has a staging step. Settings that cannot be read give no refusal
  // here; run_plan opens the store again and returns the error if it persists.
  auto offline = ctx.runtime.run_blocking([] {
    auto store = open_store();
    return store && store->settings().offline;
  });
  if (!offline || !*offline) return std::nullopt;
  return ApiError::from(lvkw_core::Error::network("offline mode is on"));
}

// Runs after the executor is done, so a failure is only written to standard error and leaves the
// result of the run as it is.
void register_install(const lvkw_core::model::Install& install) {
  auto store = open_store();
  if (!store) {
    std::fputs(fmt::format(kRegisterFailedText, store.error().message).c_str(), stderr);
    return;
  }
  if (auto added = store->add_planned_install(install); !added) {
    std::fputs(fmt::format(kRegisterFailedText, added.error().message()).c_str(), stderr);
  }
}

// The blocking part of a real run.
ApiResult<Journal> run_plan(const Context& ctx, const PlannedRun& planned, const std::string& plan_id,
                            JournalIdSlot& slot, const std::atomic<bool>& cancel) {
  // The lambda collects the early returns in one result, so that the registration below is
  // considered after a failure as well as after a success.
  auto result = [&]() -> ApiResult<Journal> {
    auto store = open_store();
    if (!store) return std::unexpected(std::move(store.error()));
    const auto settings = store->settings();
    const auto fetcher = ctx.services.download_fetcher(settings.proxy);
    std::uint64_t calls = 0;
    Host& host = ctx.host;
    // The counter is raised before it is passed, so the first report is call 1, as progress_event
    // expects.
    const exec::ProgressFn progress = [&](const exec::Progress& report) {
      host.emit("progress", progress_event(report, ++calls, plan_id));
    };
    const exec::JournalIdFn on_journal_id = [&](std::string_view id) { slot.set(id); };
    // Only a new installation may have its resource folder created; for a known one a missing
    // folder is not to be made anew.
    const auto root = planned.new_install ? exec::ResourceFolder::Create : exec::ResourceFolder::MustExist;
    auto journal = exec::execute(planned.plan, planned.install, *fetcher, progress, on_journal_id,
                                 settings.keep_backups, &cancel, root);
    if (!journal) return std::unexpected(ApiError::from(journal.error()));
    return std::move(*journal);
  }();
  // A run that got as far as a run id may have changed the folder: the
  // installation is listed so that its journal can be undone.
  if (planned.new_install && (result || slot.get())) register_install(planned.install);
  return result;
}

}  // namespace

ApiResult<Json> apply_plan(Context& ctx, const Args& args) {
  const std::string& plan_id = args.get<std::string>("planId");
  auto taken = take_plan(ctx.state, plan_id);
  // An id whose plan another call has taken out at this moment ends here as well.
  if (!taken) return std::unexpected(ApiError::not_found("plan"));

  if (args.get<bool>("dryRun")) {
    Json view = dry_run_view(taken->plan);
    // The view is built before the plan is moved back, and the same plan id can then be used for
    // the real run.
    put_back(ctx.state, plan_id, std::move(*taken));
    ctx.host.emit("apply_done", apply_done_event(std::nullopt, std::nullopt, plan_id));
    return view;
  }

  // The folder may have gone since the plan was made; the executor would
  // refuse too, but this says why in the drawer's words.
  if (!taken->new_install) {
    if (auto refused = unreachable_refusal(taken->install, "Plans")) {
      put_back(ctx.state, plan_id, std::move(*taken));
      return std::unexpected(std::move(*refused));
    }
  }
  if (auto refused = offline_refusal(ctx, taken->plan)) {
    put_back(ctx.state, plan_id, std::move(*taken));
    return std::unexpected(std::move(*refused));
  }

  std::optional<RunClaim> claim;
  {
    // The claim and the return of the plan share one lock, so no other call can see the state
    // between a failed claim and the plan's return. That is why the put_back for a locked state is
    // used.
    auto state = ctx.state.state.lock();
    claim = try_claim(ctx.state, *state, taken->install.id);
    if (!claim) {
      put_back(*state, plan_id, std::move(*taken));
      return std::unexpected(ApiError{ApiCode::Unsupported, std::string(kPlanBusyText)});
    }
  }

  const PlannedRun planned = std::move(*taken);
  JournalIdSlot slot;
  // The work refers to locals of this function, which stay alive because the call hands back the
  // finished result.
  auto outcome = from_task(ctx.runtime.run_blocking([&ctx, &planned, &plan_id, &slot, &cancel = claim->cancel_flag()] {
    return run_plan(ctx, planned, plan_id, slot, cancel);
  }));
  // Released before the event goes out, so a page that starts the next run on "apply_done" does
  // not find this claim in its way.
  claim->release();

  if (!outcome) {
    // The slot may still be empty when the run failed early; the event then has a null journal id.
    ctx.host.emit("apply_done", apply_done_event(outcome.error(), slot.get(), plan_id));
    return std::unexpected(std::move(outcome.error()));
  }
  ctx.host.emit("apply_done", apply_done_event(std::nullopt, outcome->id, plan_id));
  return journal_view(*outcome, can_undo(planned.install, outcome->id));
}

}  // namespace lvkw_app
