// The overview of an installation with a few hundred packages from the real
// indexes installed: the registry, the run state and every component's files
// are read afresh on each call, as the overview command does.
#include <benchmark/benchmark.h>

#include "bench/real_catalog.hpp"
#include "core/catalog/overview.hpp"

namespace {

void BM_Overview(benchmark::State& state) {
  const auto& fixture = lvkw_bench::real_install();
  if (fixture.registered == 0) {
    state.SkipWithError("the fixture installation could not be made");
    return;
  }
  std::size_t rows = 0;
  for (auto _ : state) {
    auto o = lvkw_core::catalog::overview(fixture.catalog, fixture.install, {}, false);
    rows = o.components.size();
    benchmark::DoNotOptimize(o);
  }
  state.counters["components"] = static_cast<double>(fixture.catalog.components.size());
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["registered"] = static_cast<double>(fixture.registered);
}
BENCHMARK(BM_Overview)->Unit(benchmark::kMillisecond);

}  // namespace
