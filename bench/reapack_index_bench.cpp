// The index reader on every real index, each beside pugixml parsing the same
// bytes as a yardstick: the reader is on the start-up path, so it should not
// be slower than a general DOM parser. Both start from a copy of the
// document (parse takes its own, load_buffer copies), and the two run one
// after the other per index, so a loaded machine slows both alike.
// bytes_per_second is the document size over the time of one call.
//
// Also: the XML event pass alone, the components of the largest index, and
// hostile inputs at n and 4n (one element with many attributes, one version
// with many sources), whose time per item should stay flat.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "core/sources/reapack_index.hpp"
#include "core/util/xml_reader.hpp"

namespace {

namespace ri = lvkw_core::sources::reapack_index;

std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(LVKW_REAL_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A real index, read on first use and kept (benchmarks run on one thread).
const std::string& fixture(const std::string& name) {
  static std::map<std::string, std::string> texts;
  auto it = texts.find(name);
  if (it == texts.end()) it = texts.emplace(name, read_fixture(name)).first;
  return it->second;
}

const std::string& scripts_index() { return fixture("reateam-scripts-index.xml"); }

void set_bytes(benchmark::State& state, std::size_t size) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void index_parse(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto index = ri::parse(std::string(text));
    if (!index) {
      state.SkipWithError(index.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(index->categories().data());
  }
  set_bytes(state, text.size());
}

// pugixml's default parse (entities, CDATA, element text; the buffer copied
// first as load_buffer does), the same work a DOM reader of the index does.
void pugixml_parse(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    pugi::xml_document doc;
    const auto result = doc.load_buffer(text.data(), text.size());
    if (!result) {
      state.SkipWithError(result.description());
      break;
    }
    benchmark::DoNotOptimize(doc.first_child());
  }
  set_bytes(state, text.size());
}

// One parse of each, alternately, many times: the medians of the two and
// their ratio (project / pugixml) hold up on a machine whose load changes
// while the benchmarks run; the ratio of the fastest runs of each too.
void side_by_side(benchmark::State& state, const std::string& text) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> ours, theirs;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    {
      auto index = ri::parse(std::string(text));
      benchmark::DoNotOptimize(index);
    }
    const auto t1 = Clock::now();
    {
      pugi::xml_document doc;
      benchmark::DoNotOptimize(doc.load_buffer(text.data(), text.size()));
    }
    const auto t2 = Clock::now();
    ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    theirs.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  const auto median = [](std::vector<double>& v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  const double a = median(ours), b = median(theirs);
  state.counters["project_ms"] = a;
  state.counters["pugixml_ms"] = b;
  state.counters["ratio"] = a / b;
  // The fastest of each: what the two cost when nothing else interfered.
  state.counters["ratio_of_fastest"] =
      *std::min_element(ours.begin(), ours.end()) / *std::min_element(theirs.begin(), theirs.end());
}

// IndexParse/<file> and PugixmlParse/<file> for every real index, in pairs,
// and IndexVsPugixml/<file> alternating the two.
const bool registered = [] {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(LVKW_REAL_FIXTURES, ec)) {
    if (entry.path().extension() == ".xml") files.push_back(entry.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  for (const std::string& file : files) {
    benchmark::RegisterBenchmark(("IndexParse/" + file).c_str(),
                                 [file](benchmark::State& s) { index_parse(s, fixture(file)); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("PugixmlParse/" + file).c_str(),
                                 [file](benchmark::State& s) { pugixml_parse(s, fixture(file)); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("IndexVsPugixml/" + file).c_str(),
                                 [file](benchmark::State& s) { side_by_side(s, fixture(file)); })
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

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
  set_bytes(state, text.size());
}
BENCHMARK(BM_XmlReaderEvents)->Unit(benchmark::kMillisecond);

std::vector<lvkw_core::model::Component> components_of(const ri::Index& index) {
  return ri::to_components(index, "https://example.org/index.xml", lvkw_core::model::Platform::LinuxX86_64, false,
                           {});
}

// to_components of one read document, again and again.
void components_of_document(benchmark::State& state, std::string doc) {
  const auto index = ri::parse(std::move(doc));
  if (!index) {
    state.SkipWithError(index.error().message().c_str());
    return;
  }
  for (auto _ : state) {
    auto components = components_of(*index);
    benchmark::DoNotOptimize(components.data());
  }
}

void BM_IndexToComponents(benchmark::State& state) {
  components_of_document(state, scripts_index());
  set_bytes(state, scripts_index().size());
}
BENCHMARK(BM_IndexToComponents)->Unit(benchmark::kMillisecond);

void BM_IndexParseAndToComponents(benchmark::State& state) {
  const std::string& text = scripts_index();
  for (auto _ : state) {
    auto index = ri::parse(std::string(text));
    if (!index) {
      state.SkipWithError(index.error().message().c_str());
      break;
    }
    auto components = components_of(*index);
    benchmark::DoNotOptimize(components.data());
  }
  set_bytes(state, text.size());
}
BENCHMARK(BM_IndexParseAndToComponents)->Unit(benchmark::kMillisecond);

// Hostile input: one element with n attributes.
void BM_IndexManyAttributes(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::string doc = "<index><x";
  for (std::size_t k = 0; k < n; ++k) doc += " a" + std::to_string(k) + "=\"\"";
  doc += "/></index>";
  index_parse(state, doc);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_IndexManyAttributes)->Arg(30'000)->Arg(120'000)->Unit(benchmark::kMillisecond);

// Hostile input: one version with n sources, each for a file of its own.
void BM_ComponentsManySources(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::string doc = R"(<index name="I"><category name="C"><reapack name="p" type="script"><version name="1">)";
  for (std::size_t k = 0; k < n; ++k) doc += "<source file=\"f" + std::to_string(k) + ".lua\">u</source>";
  doc += "</version></reapack></category></index>";
  components_of_document(state, std::move(doc));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_ComponentsManySources)->Arg(20'000)->Arg(80'000)->Unit(benchmark::kMillisecond);

}  // namespace
