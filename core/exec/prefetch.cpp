#include "core/exec/prefetch.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/exec/files.hpp"
#include "core/exec/step.hpp"
#include "core/exec/targets.hpp"
#include "core/util/atomic_file.hpp"

namespace lvkw_core::exec {
namespace fs = std::filesystem;

namespace {

struct Item {
  const plan::Download* step;
};

std::vector<Item> collect_items(const std::vector<plan::Step>& steps) {
  std::vector<Item> items;
  std::set<std::string_view> seen;
  for (const plan::Step& step : steps) {
    const auto* download = step.as<plan::Download>();
    if (!download || !check_stage_name(download->stage)) continue;
    if (seen.insert(download->stage).second) items.push_back({download});
  }
  return items;
}

// What the workers tell the caller's thread: an item finished, or a worker
// ended.
struct Report {
  std::optional<std::string> stage;  // none: a worker ended
  bool ok = false;
};

class ReportQueue {
 public:
  void push(Report report) {
    {
      std::lock_guard lock(mutex_);
      reports_.push_back(std::move(report));
    }
    ready_.notify_one();
  }
  Report pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !reports_.empty(); });
    Report out = std::move(reports_.front());
    reports_.pop_front();
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Report> reports_;
};

// Fetch, verify, write "<stage>.part<worker>" and rename it into place.
bool fetch_item(const plan::Download& step, const fs::path& stage_dir, const net::Fetcher& fetcher,
                const std::atomic<bool>& cancel, std::size_t worker) {
  auto body = fetcher.get_watched(step.url, kMaxDownloadBytes, cancel);
  if (!body) return false;
  auto checked = net::verified(step.url, std::move(*body), step.sha256);
  if (!checked) return false;
  const fs::path final_path = stage_dir / step.stage;
  fs::path temp = final_path;
  temp += fmt::format(".part{}", worker);
  // The temporary file is removed again on any failure.
  return util::write_atomic(final_path, checked->bytes, {.temp = temp, .mode = 0666, .sync = false}).has_value();
}

}  // namespace

std::thread spawn_worker(std::function<void()> body) { return std::thread(std::move(body)); }

std::set<std::string> prefetch_downloads(const std::vector<plan::Step>& steps, const fs::path& stage_dir,
                                         const net::Fetcher& fetcher, const ProgressFn& progress,
                                         std::size_t step_count, const std::atomic<bool>* cancel,
                                         const Spawner& spawn) {
  std::set<std::string> done;
  const std::vector<Item> items = collect_items(steps);
  if (items.size() < kPrefetchMin) return done;
  if (!mkdirs(stage_dir)) return done;

  const std::atomic<bool> never{false};
  const std::atomic<bool>& stop = cancel != nullptr ? *cancel : never;
  std::atomic<std::size_t> next{0};
  ReportQueue queue;
  auto work = [&](std::size_t worker) {
    try {
      while (!stop.load()) {
        const std::size_t i = next.fetch_add(1);
        if (i >= items.size()) break;
        const bool ok = fetch_item(*items[i].step, stage_dir, fetcher, stop, worker);
        queue.push({items[i].step->stage, ok});
      }
    } catch (...) {
      // Out of memory, say: what this worker had not finished is fetched
      // again by its step.
    }
    queue.push({std::nullopt, false});
  };

  const std::size_t wanted = std::min(items.size(), kPrefetchWorkers);
  std::vector<std::thread> workers;
  workers.reserve(wanted);
  for (std::size_t w = 0; w < wanted; ++w) {
    try {
      std::thread t = spawn([&work, w] { work(w); });
      if (t.joinable()) workers.push_back(std::move(t));
    } catch (...) {
      // This worker is left out; the others take its items.
    }
  }

  std::size_t running = workers.size();
  std::size_t finished = 0;
  while (running > 0) {
    Report report = queue.pop();
    if (!report.stage) {
      --running;
      continue;
    }
    ++finished;
    if (report.ok) done.insert(*report.stage);
    if (finished == 1 || finished % 10 == 0 || finished == items.size()) {
      progress(Progress{fmt::format("Downloading {} of {} files", finished, items.size()), 0, step_count});
    }
  }
  for (std::thread& t : workers) t.join();
  return done;
}

}  // namespace lvkw_core::exec
