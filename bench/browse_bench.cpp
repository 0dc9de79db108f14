// Package-browser queries over the real indexes in an installation with a
// few hundred packages installed. The browser may run on every keystroke, so
// one query should take well under 5 ms.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/real_catalog.hpp"
#include "core/catalog/browse.hpp"

namespace {

void run_query(benchmark::State& state, const std::string& text) {
  const auto& fixture = lvkw_bench::real_install();
  if (fixture.registered == 0) {
    state.SkipWithError("the fixture installation could not be made");
    return;
  }
  lvkw_core::browse::BrowseQuery query;
  query.text = text;
  std::uint64_t total = 0;
  for (auto _ : state) {
    auto page = lvkw_core::browse::browse(fixture.catalog, fixture.install, {}, false, query);
    total = page.total;
    benchmark::DoNotOptimize(page);
  }
  state.counters["total"] = static_cast<double>(total);
}

void BM_BrowseNoText(benchmark::State& state) { run_query(state, ""); }
void BM_BrowseOneWord(benchmark::State& state) { run_query(state, "midi"); }
void BM_BrowseTwoWords(benchmark::State& state) { run_query(state, "midi item"); }
BENCHMARK(BM_BrowseNoText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BrowseOneWord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BrowseTwoWords)->Unit(benchmark::kMillisecond);

}  // namespace
