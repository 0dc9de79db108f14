// Version parsing and ordering over every version name of the largest real index.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/version.hpp"

namespace {

// The `name` attributes of <version> elements, found with a plain scan.
const std::vector<std::string>& index_versions() {
  static const std::vector<std::string> versions = [] {
    std::ifstream in(std::string(LVKW_REAL_FIXTURES) + "/reateam-scripts-index.xml", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    std::vector<std::string> out;
    for (std::size_t pos = 0; (pos = text.find("<version ", pos)) != std::string::npos; ++pos) {
      const auto end = text.find('>', pos);
      const auto name = text.find("name=\"", pos);
      if (name == std::string::npos || name > end) continue;
      const auto close = text.find('"', name + 6);
      out.push_back(text.substr(name + 6, close - name - 6));
    }
    return out;
  }();
  return versions;
}

void BM_VersionParse(benchmark::State& state) {
  const auto& texts = index_versions();
  for (auto _ : state) {
    for (const auto& t : texts) benchmark::DoNotOptimize(lvkw_core::version::Version::parse(t));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * texts.size()));
}
BENCHMARK(BM_VersionParse);

void BM_VersionSort(benchmark::State& state) {
  std::vector<lvkw_core::version::Version> parsed;
  for (const auto& t : index_versions()) parsed.push_back(lvkw_core::version::Version::parse(t));
  for (auto _ : state) {
    auto copy = parsed;
    std::sort(copy.begin(), copy.end());
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * parsed.size()));
}
BENCHMARK(BM_VersionSort);

}  // namespace
