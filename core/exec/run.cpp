#include "core/exec/run.hpp"

#include <optional>
#include <utility>

#include <unistd.h>

#include <fmt/format.h>

#include "core/detect/running.hpp"
#include "core/exec/exec.hpp"
#include "core/exec/journal_log.hpp"
#include "core/exec/journals.hpp"
#include "core/exec/label.hpp"
#include "core/exec/pending.hpp"
#include "core/exec/targets.hpp"
#include "core/exec/work_dirs.hpp"

namespace lvkw_core::exec {
namespace fs = std::filesystem;
namespace chr = std::chrono;
using plan::AppliedStep;
using plan::Journal;
using plan::Step;
using plan::UndoInfo;

namespace {

// The kinds that edit REAPER's program folder, configuration or ReaPack's
// settings: a REAPER started during the run stops the run before them.
bool needs_reaper_closed(const Step& step) {
  return step.as<plan::RunReaperInstaller>() || step.as<plan::IniSet>() || step.as<plan::KbScriptAdd>() ||
         step.as<plan::KbScriptRemove>() || step.as<plan::ReapackRemote>();
}

std::optional<Error> reaper_running_from(const model::Install& install) {
  if (!install.program_dir) return std::nullopt;
  const detect::RunningCheck check = detect::reaper_running(*install.program_dir);
  if (!check.found) return std::nullopt;
  return Error::reaper_running(fmt::format("pid {}", check.pid));
}

// One run's state between its start and its end.
class Run {
 public:
  Run(const RunSeams& seams, const plan::Plan& plan, const model::Install& install, const net::Fetcher& fetcher,
      const ProgressFn& progress, const std::atomic<bool>* cancel)
      : seams_(seams),
        plan_(plan),
        install_(install),
        fetcher_(fetcher),
        progress_(progress),
        cancel_(cancel),
        pending_(install) {}

  Result<Journal> go(const JournalIdFn& on_journal_id, std::uint32_t keep_backups, ResourceFolder resource);

 private:
  Result<void> write(const Journal& journal) {
    auto written = write_journal(install_.resource_dir, journal);
    if (written && seams_.journal_written) seams_.journal_written(journal);
    return written;
  }

  // Journals entry `at` of `applied` as `entry` in the record log, flushed,
  // before the entry counts.
  Result<void> log(std::size_t at, AppliedStep entry) {
    if (!log_) {
      auto created = JournalLog::create(*journal_log_file(install_.resource_dir, journal_.id));
      if (!created) return std::unexpected(std::move(created.error()));
      log_.emplace(std::move(*created));
    }
    if (auto logged = log_->set(at, entry); !logged) return logged;
    if (at == journal_.applied.size()) {
      journal_.applied.push_back(std::move(entry));
    } else {
      journal_.applied[at] = std::move(entry);
    }
    if (seams_.journal_written) seams_.journal_written(journal_);
    return {};
  }

  // Stopping early: what is held is written (its records are journalled),
  // and the journal tells what stayed applied. A held file that cannot be
  // written ends the run with that failure instead of the reason.
  Error stop(Error reason) {
    auto flushed = pending_.flush();
    journal_.undone = journal_.applied.empty();
    if (auto written = write(journal_); !written) return std::move(written.error());
    work_->remove_stage(journal_.id);
    if (!flushed) return std::move(flushed.error());
    return reason;
  }

  // Whether `step` reads or writes, some other way, a file the batch holds:
  // then the batch is written first.
  bool touches_held(const Step& step) const;

  // Applies step i. Ok: go on with the next step; an error ends the run with
  // it, as it stands (the stop write, if any, has been made).
  Result<void> step(std::size_t i);

  const RunSeams& seams_;
  const plan::Plan& plan_;
  const model::Install& install_;
  const net::Fetcher& fetcher_;
  const ProgressFn& progress_;
  const std::atomic<bool>* cancel_;  // null: never cancelled
  std::optional<WorkDirs> work_;  // held, with the run lock, until the run ends
  fs::path stage_;
  fs::path backup_;
  Journal journal_;
  RunMap run_map_;
  std::set<std::string> prefetched_;
  PendingWrites pending_;
  std::optional<JournalLog> log_;
};

Result<Journal> Run::go(const JournalIdFn& on_journal_id, std::uint32_t keep_backups, ResourceFolder resource) {
  if (auto running = reaper_running_from(install_)) return std::unexpected(std::move(*running));

  auto work = WorkDirs::open(install_.resource_dir, MissingRoots::Create, resource);
  if (!work) return std::unexpected(std::move(work.error()));
  work_ = std::move(*work);

  const Clock clock = seams_.clock ? seams_.clock : Clock(system_clock_now);
  const std::uint64_t seq = JOURNAL_SEQ.fetch_add(1);
  const std::string id = make_run_id(clock(), static_cast<std::uint32_t>(::getpid()), seq);
  const fs::path app = app_dir(install_.resource_dir);
  backup_ = app / kBackupDirName / id;
  auto made = work_->make_stage(id);
  if (!made) return std::unexpected(std::move(made.error()));
  stage_ = std::move(*made);
  on_journal_id(id);

  journal_ = Journal{};
  journal_.id = id;
  journal_.time = now_text(clock);
  journal_.install_id = install_.id;
  journal_.title = plan_.title;
  // Until the first change is journalled the file says "nothing to undo": a
  // run killed before then leaves no journal that offers undo.
  Journal start = journal_;
  start.undone = true;
  if (auto written = write(start); !written) {
    work_->remove_stage(id);
    return std::unexpected(std::move(written.error()));
  }
  work_->remove_stale_stages(id);

  const std::size_t count = plan_.steps.size();
  prefetched_ = prefetch_downloads(plan_.steps, stage_, fetcher_, progress_, count, cancel_,
                                   seams_.spawn ? seams_.spawn : Spawner(spawn_worker));
  for (std::size_t i = 0; i < count; ++i) {
    if (auto done = step(i); !done) return std::unexpected(std::move(done.error()));
  }

  if (auto flushed = pending_.flush(); !flushed) return std::unexpected(stop(std::move(flushed.error())));
  journal_.complete = true;
  if (auto written = write(journal_); !written) return std::unexpected(std::move(written.error()));
  work_->remove_stage(id);
  (void)prune_backups(app, id, keep_backups);
  progress_(Progress{"Done", count, count});
  return journal_;
}

bool Run::touches_held(const Step& step) const {
  if (pending_.empty()) return false;
  // The REAPER installer and the snapshot read and write a whole program
  // folder, which for a portable installation holds REAPER's own files.
  if (step.as<plan::RunReaperInstaller>() || step.as<plan::BackupProgramDir>()) return true;
  const auto held = [&](std::string_view rel) {
    const auto path = target_path(install_, rel);
    return path && pending_.holds(*path);
  };
  if (const auto* s = step.as<plan::PlaceFile>()) return held(s->target);
  if (const auto* s = step.as<plan::RemoveFile>()) return held(s->target);
  if (const auto* s = step.as<plan::StateRecord>()) {
    // It hashes the files it lists that this run did not place.
    for (const auto& [target, hash] : s->files) {
      if (hash.empty() && !run_map_.contains(target) && held(target)) return true;
    }
  }
  return false;
}

Result<void> Run::step(std::size_t i) {
  const Step& step = plan_.steps[i];
  if (cancel_ != nullptr && cancel_->load()) return std::unexpected(stop(Error::cancelled("cancelled")));
  if (needs_reaper_closed(step)) {
    if (auto running = reaper_running_from(install_)) return std::unexpected(stop(std::move(*running)));
  }
  progress_(Progress{label(step), i, plan_.steps.size()});
  if (const auto* download = step.as<plan::Download>(); download && prefetched_.contains(download->stage)) return {};
  if (touches_held(step)) {
    if (auto flushed = pending_.flush(); !flushed) return std::unexpected(stop(std::move(flushed.error())));
  }

  const bool journalled = !step.is_staging();
  bool listed = false;  // the step's entry is the last of `applied`
  std::optional<Error> write_failed;
  const WriteAhead write_ahead = [&](const UndoInfo& undo) -> Result<void> {
    if (!journalled) return {};
    if (write_failed) return std::unexpected(*write_failed);
    auto logged = log(listed ? journal_.applied.size() - 1 : journal_.applied.size(), {step, undo});
    if (!logged) {
      write_failed = logged.error();
      return logged;
    }
    listed = true;
    return {};
  };

  const Applier& applier = seams_.apply ? seams_.apply : Applier(apply);
  auto undo = applier(step, install_, fetcher_, stage_, backup_, run_map_, write_ahead, &pending_, cancel_);
  // A journal that could not be written ends the run as it stands; what is
  // held has its records, so it is written.
  if (write_failed) {
    (void)pending_.flush();
    return std::unexpected(std::move(*write_failed));
  }
  if (!undo) {
    // The change did not happen (or not whole): its entry goes, as if it had
    // never been journalled.
    if (listed) {
      journal_.applied.pop_back();
      (void)log_->keep(journal_.applied.size());
    }
    return std::unexpected(stop(std::move(undo.error())));
  }
  if (!journalled) return {};
  if (listed && journal_.applied.back().undo == *undo) return {};
  // An applier that journalled nothing, or corrected its record.
  auto logged = log(listed ? journal_.applied.size() - 1 : journal_.applied.size(), {step, std::move(*undo)});
  if (!logged) (void)pending_.flush();
  return logged;
}

}  // namespace

std::string make_run_id(chr::system_clock::time_point now, std::uint32_t pid, std::uint64_t seq) {
  const auto seconds = chr::floor<chr::seconds>(now);
  const auto millis = chr::duration_cast<chr::milliseconds>(now - seconds).count();
  const chr::sys_days day = chr::floor<chr::days>(seconds);
  const chr::year_month_day date(day);
  const chr::hh_mm_ss time(seconds - day);
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}-{:03}-{:04x}-{:02x}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count(), millis, pid & 0xffffu, seq & 0xffu);
}

Result<Journal> execute_with(const RunSeams& seams, const plan::Plan& plan, const model::Install& install,
                             const net::Fetcher& fetcher, const ProgressFn& progress, const JournalIdFn& on_journal_id,
                             std::uint32_t keep_backups, const std::atomic<bool>* cancel, ResourceFolder resource) {
  Run run(seams, plan, install, fetcher, progress, cancel);
  return run.go(on_journal_id, keep_backups, resource);
}

Result<Journal> execute(const plan::Plan& plan, const model::Install& install, const net::Fetcher& fetcher,
                        const ProgressFn& progress, const JournalIdFn& on_journal_id, std::uint32_t keep_backups,
                        const std::atomic<bool>* cancel, ResourceFolder resource) {
  return execute_with(RunSeams{}, plan, install, fetcher, progress, on_journal_id, keep_backups, cancel, resource);
}

}  // namespace lvkw_core::exec
