// The index reader on the largest real index, with pugixml parsing the same
// bytes as a yardstick: the reader is on the start-up path, so it should not
// be slower than a general DOM parser. bytes_per_second is the document size
// over the time of one call.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include <pugixml.hpp>

#include "core/sources/reapack_index.hpp"
#include "core/util/xml_reader.hpp"

namespace {

namespace ri = lvkw_core::sources::reapack_index;

const std::string& scripts_index() {
  static const std::string text = [] {
    std::ifstream in(std::string(LVKW_REAL_FIXTURES) + "/reateam-scripts-index.xml", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }();
  return text;
}

void set_bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * scripts_index().size()));
}

void BM_IndexParse(benchmark::State& state) {
  const std::string& text = scripts_index();
  for (auto _ : state) {
    auto index = ri::parse(text);
    if (!index) {
      state.SkipWithError(index.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(index->categories.data());
  }
  set_bytes(state);
}
BENCHMARK(BM_IndexParse)->Unit(benchmark::kMillisecond);

// The XML event pass alone (every event, attributes read and resolved,
// nothing kept): the part of parse() that pugixml's parse compares with.
void BM_XmlReaderEvents(benchmark::State& state) {
  const std::string& text = scripts_index();
  for (auto _ : state) {
    lvkw_core::util::xml::Reader reader(text);
    std::size_t events = 0;
    for (;;) {
      auto e = reader.next();
      if (!e) {
        state.SkipWithError(e.error().what.c_str());
        break;
      }
      if (e->kind == lvkw_core::util::xml::EventKind::Eof) break;
      events += 1 + reader.attributes().size();
    }
    benchmark::DoNotOptimize(events);
  }
  set_bytes(state);
}
BENCHMARK(BM_XmlReaderEvents)->Unit(benchmark::kMillisecond);

std::vector<lvkw_core::model::Component> components_of(const ri::Index& index) {
  return ri::to_components(index, "https://example.org/index.xml", lvkw_core::model::Platform::LinuxX86_64, false,
                           {});
}

void BM_IndexToComponents(benchmark::State& state) {
  const auto index = ri::parse(scripts_index());
  if (!index) {
    state.SkipWithError(index.error().message().c_str());
    return;
  }
  for (auto _ : state) {
    auto components = components_of(*index);
    benchmark::DoNotOptimize(components.data());
  }
  set_bytes(state);
}
BENCHMARK(BM_IndexToComponents)->Unit(benchmark::kMillisecond);

void BM_IndexParseAndToComponents(benchmark::State& state) {
  const std::string& text = scripts_index();
  for (auto _ : state) {
    auto index = ri::parse(text);
    if (!index) {
      state.SkipWithError(index.error().message().c_str());
      break;
    }
    auto components = components_of(*index);
    benchmark::DoNotOptimize(components.data());
  }
  set_bytes(state);
}
BENCHMARK(BM_IndexParseAndToComponents)->Unit(benchmark::kMillisecond);

// Hostile input: one element with n attributes, at n and 4n. The time per
// attribute stays flat when the repeat check grows as n log n or better.
void BM_IndexManyAttributes(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::string doc = "<index><x";
  for (std::size_t k = 0; k < n; ++k) doc += " a" + std::to_string(k) + "=\"\"";
  doc += "/></index>";
  for (auto _ : state) {
    auto index = ri::parse(doc);
    if (!index) {
      state.SkipWithError(index.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(index->categories.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_IndexManyAttributes)->Arg(30'000)->Arg(120'000)->Unit(benchmark::kMillisecond);

// pugixml's default parse (entities, CDATA, element text; the buffer copied
// first as load_buffer does), the same work a DOM reader of the index does.
void BM_PugixmlParse(benchmark::State& state) {
  const std::string& text = scripts_index();
  for (auto _ : state) {
    pugi::xml_document doc;
    const auto result = doc.load_buffer(text.data(), text.size());
    if (!result) {
      state.SkipWithError(result.description());
      break;
    }
    benchmark::DoNotOptimize(doc.first_child());
  }
  set_bytes(state);
}
BENCHMARK(BM_PugixmlParse)->Unit(benchmark::kMillisecond);

}  // namespace
