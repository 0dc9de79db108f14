// The strict JSON reader on hostile documents: one object with very many
// keys, read as a record, so the repeated-key check runs over all of them.
// Runs at n and 4n keys: a linear or n log n check grows about fourfold.
#include <benchmark/benchmark.h>

#include <string>

#include "core/util/json.hpp"

namespace {

namespace json = lvkw_core::util::json;

struct Record {
  std::string name;
  static json::JResult<Record> from_json(const json::Json& v) {
    json::RecordReader r(v);
    Record out;
    out.name = r.or_default<std::string>("name", "");
    return r.finish(std::move(out));
  }
};

// Distinct keys sharing a long prefix, so that every comparison reads far;
// with `repeat`, the last key repeats the first.
std::string many_keys(std::size_t n, bool repeat) {
  const std::string prefix(24, 'k');
  std::string text = "{";
  for (std::size_t i = 0; i < n; ++i) text += "\"" + prefix + std::to_string(i) + "\":0,";
  text += "\"" + prefix + (repeat ? "0" : "last") + "\":0}";
  return text;
}

void run(benchmark::State& state, bool repeat) {
  const std::string text = many_keys(static_cast<std::size_t>(state.range(0)), repeat);
  for (auto _ : state) {
    auto r = json::read<Record>(text);
    if (r.has_value() == repeat) state.SkipWithError("unexpected outcome");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["keys"] = static_cast<double>(state.range(0));
}

void BM_JsonRecordManyKeys(benchmark::State& state) { run(state, false); }
BENCHMARK(BM_JsonRecordManyKeys)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

void BM_JsonRecordManyKeysLastRepeats(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_JsonRecordManyKeysLastRepeats)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace
