// Planning one hostile package: a single script package whose one release
// holds very many files, each with its own download and a main-section
// action, installed into an empty resource folder. Runs at n and 4n files: a
// plan that grows about fourfold in time stays usable, one that grows
// sixteenfold does not (planning runs while the catalog gate is held).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/bench_util.hpp"
#include "core/planner/planner.hpp"

namespace {

namespace model = lvkw_core::model;
namespace planner = lvkw_core::planner;

// Targets share a long folder prefix, so that every comparison of two of
// them reads far before it differs.
model::Component hostile_package(std::size_t files) {
  model::Release release;
  release.version = lvkw_core::version::Version::parse("1.0");
  release.artifacts.reserve(files);
  for (std::size_t i = 0; i < files; ++i) {
    release.artifacts.push_back(model::Artifact{
        .url = fmt::format("https://example.com/hostile/raw/{}.lua", i),
        .target = fmt::format("Scripts/Hostile Repository/A very deep folder/of many scripts/script-{}.lua", i),
        .sections = {"main"},
        .sha256 = std::string(64, 'a'),
    });
  }
  model::Component c;
  c.id = "pkg:Hostile/Tools/hostile.lua";
  c.name = "hostile.lua";
  c.kind = model::ComponentKind::Script;
  c.category = "Tools";
  c.source = model::ReapackIndex{"https://example.com/hostile/index.xml", "Hostile"};
  c.releases.push_back(std::move(release));
  return c;
}

void BM_PlanOneHugePackage(benchmark::State& state) {
  const auto files = static_cast<std::size_t>(state.range(0));
  const std::vector<model::Component> components{hostile_package(files)};
  model::Install install;
  install.id = "standard";
  install.label = "bench";
  install.resource_dir = "/nonexistent/lvkw-bench-res";
  const planner::PlanInput input{.install = install, .components = components};
  const std::vector<std::string> ids{components.front().id};
  for (auto _ : state) {
    auto plan = planner::plan_action(input, planner::Action::Install, ids);
    if (!plan) {
      state.SkipWithError(plan.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(plan);
  }
  state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(BM_PlanOneHugePackage)->Arg(10000)->Arg(40000)->Apply(lvkw_bench::three_runs);

}  // namespace
