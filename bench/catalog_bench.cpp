// A whole catalog load from a warm source cache: the two real indexes (ReaTeam
// Extensions as the fixed source, ReaTeam Scripts as the first extra index)
// with small REAPER pages, a ReaPack release record and a small maker's index;
// and the same with ReaTeam Scripts as an enabled repository of the user's
// (its whole index enters the catalog). Offline, so no request is made.
// Prints the time of one load and, apart, of releasing the catalog; the
// allocations (operator new) of one load; and the peak resident memory of the
// first load (VmHWM after resetting it, and its rise over the resident size
// just before).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/alloc_count.hpp"
#include "core/catalog/catalog.hpp"
#include "core/catalog/source_cache.hpp"
#include "core/repos.hpp"
#include "core/util/time_text.hpp"

namespace {

namespace fs = std::filesystem;
namespace cat = lvkw_core::catalog;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Never called offline; answers every call with an error all the same.
class NoNetwork final : public lvkw_core::net::Fetcher {
 public:
  lvkw_core::Result<std::string> get(std::string_view, std::uint64_t) const override {
    return std::unexpected(lvkw_core::Error::network("offline"));
  }
  lvkw_core::Result<std::string> get_watched(std::string_view url, std::uint64_t max,
                                             const std::atomic<bool>&) const override {
    return get(url, max);
  }
};

// The cache folder, filled once per process and removed at exit.
struct WarmCache {
  fs::path dir;

  WarmCache() {
    std::string tmpl = (fs::temp_directory_path() / "lvkw-catalog-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data()) ? fs::path(tmpl) : fs::path();
    fs::create_directories(dir / "sources");
    const std::string real = LVKW_REAL_FIXTURES;
    const std::string now = lvkw_core::util::iso_z(cat::system_now());
    auto put = [&](std::string_view id, std::string_view kind, std::string_view url, const std::string& bytes) {
      write(dir / "sources" / (std::string(id) + "." + std::string(kind)), bytes);
      write(dir / "sources" / (std::string(id) + ".meta.json"),
            R"({"fetched_at":")" + now + R"(","url":")" + std::string(url) + R"("})");
    };
    put("reaper", "html", cat::SOURCES[0].url,
        R"(<html><h1>REAPER v7.42</h1><a href="files/7.x/reaper742_linux_x86_64.tar.xz">Linux</a>)"
        R"(<a href="files/7.x/reaper742_x64-install.exe">Windows</a></html>)");
    put("reaper-hashes", "html", cat::SOURCES[1].url,
        "sha256sum reaper742_linux_x86_64.tar.xz<br>" + std::string(64, 'a') + "\n");
    put("reapack", "json", cat::SOURCES[2].url,
        R"({"tag_name":"v1.2.5","assets":[{"name":"reaper_reapack-x86_64.so",)"
        R"("browser_download_url":"https://github.com/cfillion/reapack/releases/download/v1.2.5/reaper_reapack-x86_64.so"}]})");
    put("reateam", "xml", cat::SOURCES[3].url, read_all(real + "/reateam-extensions-index.xml"));
    put("lumivester", "xml", cat::SOURCES[4].url,
        R"(<index version="1" name="Lumivester ReaScripts"><category name="Lumivester/Chorus">)"
        R"(<reapack name="lv_Chorus.jsfx" type="effect" desc="Chorus"><version name="1.0" author="l" time="2025-01-01T00:00:00Z">)"
        R"(<source>https://github.com/l/r/raw/m/lv_Chorus.jsfx</source></version></reapack></category></index>)");
    const std::string scripts = read_all(real + "/reateam-scripts-index.xml");
    put("extra-0", "xml", cat::EXTRAS[0].url, scripts);
    put(scripts_repo().id, "xml", scripts_repo().url, scripts);
  }

  // ReaTeam Scripts as a repository of the user's (at the extra index's
  // address, so that the extra index is not read as well).
  static lvkw_core::repos::Repo scripts_repo() {
    const std::string url(cat::EXTRAS[0].url);
    return {lvkw_core::repos::repo_id(url), "ReaTeam Scripts", url, "github.com", true,
            lvkw_core::repos::RepoOrigin::User, true};
  }
  ~WarmCache() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

const WarmCache& warm_cache() {
  static const WarmCache cache;
  return cache;
}

// Kibibytes of a "Vm..." line of /proc/self/status; -1 when missing.
double status_kib(std::string_view key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key)) return std::stod(line.substr(key.size() + 1));
  }
  return -1;
}

void catalog_load(benchmark::State& state, const std::vector<lvkw_core::repos::Repo>& repos) {
  using Clock = std::chrono::steady_clock;
  const WarmCache& cache = warm_cache();
  const NoNetwork fetcher;
  const auto load = [&] {
    return cat::load_with_repos(fetcher, lvkw_core::model::Platform::LinuxX86_64, cache.dir, false, true, repos);
  };
  // Peak memory of the first load of the process: reset the high-water mark
  // ("5" to clear_refs), then compare it with the resident size before the
  // load. Run alone (--benchmark_filter), this is a load in a fresh process;
  // later runs of the benchmark report the same figures.
  struct Peak {
    double rss_kib, rise_kib;
  };
  static const Peak peak = [&] {
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const double before = status_kib("VmRSS");
    {
      auto c = load();
      benchmark::DoNotOptimize(c);
    }
    const double high = status_kib("VmHWM");
    return Peak{high, high - before};
  }();

  std::size_t components = 0;
  double release_ms = 0;
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    const std::uint64_t before = lvkw_bench::allocations();
    auto c = load();
    allocations += lvkw_bench::allocations() - before;
    for (const auto& s : c.sources) {
      if (!s.ok) {
        state.SkipWithError(("source " + s.id + " did not load: " + s.error.value_or("")).c_str());
        return;
      }
    }
    components = c.components.size();
    benchmark::DoNotOptimize(c);
    // The release is timed apart from the load.
    state.PauseTiming();
    const auto t0 = Clock::now();
    { const auto gone = std::move(c); }
    release_ms += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    state.ResumeTiming();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["components"] = static_cast<double>(components);
  state.counters["release_ms"] = release_ms / n;
  state.counters["allocs_per_load"] = static_cast<double>(allocations) / n;
  state.counters["peak_rss_MiB"] = peak.rss_kib / 1024;
  state.counters["peak_rise_MiB"] = peak.rise_kib / 1024;
}

void BM_CatalogLoadWarmCacheOffline(benchmark::State& state) { catalog_load(state, {}); }
BENCHMARK(BM_CatalogLoadWarmCacheOffline)->Unit(benchmark::kMillisecond);

void BM_CatalogLoadScriptsRepository(benchmark::State& state) {
  catalog_load(state, {WarmCache::scripts_repo()});
}
BENCHMARK(BM_CatalogLoadScriptsRepository)->Unit(benchmark::kMillisecond);

}  // namespace
