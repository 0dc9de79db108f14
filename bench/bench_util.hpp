// Small helpers the file benchmarks share: sizes from the environment, a
// seeded generator, scratch folders, untimed preparation and the "min"
// statistic.
#pragma once

#include <stdlib.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

namespace lvkw_bench {

// The number in the environment variable `name`, or `fallback`.
inline std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  return std::strtoull(v, nullptr, 10);
}

struct Rng {
  std::uint64_t s;
  std::uint64_t next() {  // splitmix64
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::uint64_t between(std::uint64_t lo, std::uint64_t hi) { return lo + next() % (hi - lo + 1); }
};

// A fresh folder made from `pattern` (ending in "XXXXXX"), removed with
// everything in it at the end.
struct TempFolder {
  std::filesystem::path path;
  explicit TempFolder(std::string pattern) {
    if (const char* made = ::mkdtemp(pattern.data())) path = made;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
};

// `dir` emptied (or made) and returned.
inline std::filesystem::path fresh(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directories(dir);
  return dir;
}

// `setup()` run with the clock stopped, for what each timed run needs first
// (an emptied output folder, a copy to restore into); returns its result.
template <class F>
auto untimed(benchmark::State& state, F&& setup) {
  state.PauseTiming();
  if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
    std::forward<F>(setup)();
    state.ResumeTiming();
  } else {
    auto result = std::forward<F>(setup)();
    state.ResumeTiming();
    return result;
  }
}

inline double min_of(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

// One timed run per repetition, three repetitions, reported as their
// statistics with the minimum: `BENCHMARK(X)->Apply(lvkw_bench::three_runs)`.
// LVKW_BENCH_REPEATS sets another count (the test suite's smoke run takes one).
inline void three_runs(benchmark::internal::Benchmark* b) {
  const auto repeats = static_cast<int>(std::max<std::uint64_t>(1, env_number("LVKW_BENCH_REPEATS", 3)));
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(repeats)->ComputeStatistics("min", min_of)
      ->ReportAggregatesOnly(true);
}

}  // namespace lvkw_bench
