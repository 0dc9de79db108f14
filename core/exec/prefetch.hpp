// Parallel downloads before the first step of a plan with several of them.
// Items are the plan's download steps with distinct, plain stage names, in
// plan order; with at least 4 of them up to 8 workers fetch, verify and
// place them in the stage folder (through "<name>.part<worker>"). What
// arrived is passed over by its steps; what did not is fetched again there.
// Never fails and writes nothing outside the stage folder.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/exec/progress.hpp"
#include "core/net/net.hpp"
#include "core/plan/plan.hpp"

namespace lvkw_core::exec {

// Starts a worker thread running `body`; may throw or hand back a thread
// that is not joinable when the system has none to give. Tests pass one
// that fails.
using Spawner = std::function<std::thread(std::function<void()> body)>;
std::thread spawn_worker(std::function<void()> body);

inline constexpr std::size_t kPrefetchMin = 4;
inline constexpr std::size_t kPrefetchWorkers = 8;

// The stage names whose file arrived and matched its checksum. Progress
// "Downloading {n} of {items} files" (index 0, count `step_count`) after the
// 1st, every 10th and the last finished item, on the caller's thread. Reads
// `cancel` (null: never cancelled) before and after each item. A worker that
// cannot be started is left out; with none started the set is empty.
std::set<std::string> prefetch_downloads(const std::vector<plan::Step>& steps, const std::filesystem::path& stage_dir,
                                         const net::Fetcher& fetcher, const ProgressFn& progress,
                                         std::size_t step_count, const std::atomic<bool>* cancel,
                                         const Spawner& spawn = spawn_worker);

}  // namespace lvkw_core::exec
