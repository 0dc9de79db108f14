// Records through the JSON layer at the sizes the interface and the executor
// meet: an overview of a large catalog written as one document, and a
// journal of a long run written and read back.
#include <benchmark/benchmark.h>

#include <string>

#include "core/model.hpp"
#include "core/plan/journal.hpp"
#include "core/util/json.hpp"

namespace {

namespace json = lvkw_core::util::json;
namespace model = lvkw_core::model;
namespace plan = lvkw_core::plan;

model::Overview make_overview(std::size_t rows) {
  model::Overview o;
  o.install.id = "standard";
  o.install.label = "REAPER";
  o.install.program_dir = "/opt/REAPER";
  o.install.resource_dir = "/home/u/.config/REAPER";
  o.components.reserve(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    model::ComponentRow row;
    row.id = "reapack:repo/Category/package_" + std::to_string(i) + ".lua";
    row.name = "Package number " + std::to_string(i);
    row.kind = model::ComponentKind::Script;
    row.category = "Items Editing";
    row.description = "Does something useful with the selected items of the project";
    if (i % 3 == 0) row.installed = "1.2." + std::to_string(i % 10);
    row.online = "1.3.0";
    row.status = i % 3 == 0 ? model::Status::UpdateAvailable : model::Status::NotInstalled;
    row.owner = "someone";
    row.time = "2024-05-01T12:00:00Z";
    row.targets = {"Scripts/repo/Category/package_" + std::to_string(i) + ".lua"};
    row.source_host = "raw.githubusercontent.com";
    o.components.push_back(std::move(row));
  }
  model::SourceInfo source;
  source.id = "repo";
  source.name = "Repo";
  source.url = "https://example.com/index.xml";
  source.ok = true;
  o.sources.push_back(std::move(source));
  return o;
}

plan::Journal make_journal(std::size_t steps) {
  plan::Journal j{.id = "20240501T120000Z-1", .time = "2024-05-01T12:00:00Z", .install_id = "standard",
                  .title = "Install packages", .applied = {}, .complete = true};
  j.applied.reserve(steps);
  for (std::size_t i = 0; i < steps; ++i) {
    const std::string target = "Scripts/repo/Category/package_" + std::to_string(i) + ".lua";
    if (i % 2 == 0) {
      j.applied.push_back({.step = plan::PlaceFile{.stage = "s" + std::to_string(i), .target = target,
                                                   .sha256 = std::string(64, 'a')},
                           .undo = plan::DeleteNew{.target = target, .installed_sha256 = std::string(64, 'a')}});
    } else {
      plan::RegSpec spec{.remote = "repo", .category = "Category", .package = "package_" + std::to_string(i) + ".lua",
                         .desc = "Does something", .kind = 1, .version = "1.3.0", .author = "someone", .flags = 0,
                         .files = {{.path = target, .main = 1, .type = 1}}};
      j.applied.push_back({.step = plan::RegistryUpsert{spec},
                           .undo = plan::RegistryRestore{.previous = std::nullopt, .written = spec}});
    }
  }
  return j;
}

void BM_RecordWriteOverview(benchmark::State& state) {
  const model::Overview o = make_overview(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = json::compact(model::to_json(o));
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_RecordWriteOverview)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_RecordWriteJournal(benchmark::State& state) {
  const plan::Journal j = make_journal(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = plan::journal_to_text(j);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_RecordWriteJournal)->Arg(4000)->Unit(benchmark::kMillisecond);

void BM_RecordReadJournal(benchmark::State& state) {
  const std::string text = plan::journal_to_text(make_journal(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    auto j = plan::journal_from_text(text);
    if (!j) state.SkipWithError("the journal did not read back");
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RecordReadJournal)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace
