// A whole catalog load from a warm source cache: the two real indexes (ReaTeam
// Extensions as the fixed source, ReaTeam Scripts as the first extra index)
// with small REAPER pages, a ReaPack release record and a small maker's index.
// Offline, so no request is made. Prints the time of one load and the peak
// resident memory of a load (VmHWM after resetting it, and its rise over the
// resident size just before).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/catalog.hpp"
#include "core/source_cache.hpp"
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
    put("extra-0", "xml", cat::EXTRAS[0].url, read_all(real + "/reateam-scripts-index.xml"));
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

void BM_CatalogLoadWarmCacheOffline(benchmark::State& state) {
  const WarmCache& cache = warm_cache();
  const NoNetwork fetcher;
  std::size_t components = 0;
  for (auto _ : state) {
    auto c = cat::load_with_repos(fetcher, lvkw_core::model::Platform::LinuxX86_64, cache.dir, false, true, {});
    for (const auto& s : c.sources) {
      if (!s.ok) {
        state.SkipWithError(("source " + s.id + " did not load: " + s.error.value_or("")).c_str());
        return;
      }
    }
    components = c.components.size();
    benchmark::DoNotOptimize(c);
  }
  state.counters["components"] = static_cast<double>(components);

  // Peak memory of one load: reset the high-water mark ("5" to clear_refs),
  // then compare it with the resident size before the load.
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const double before = status_kib("VmRSS");
  {
    auto c = cat::load_with_repos(fetcher, lvkw_core::model::Platform::LinuxX86_64, cache.dir, false, true, {});
    benchmark::DoNotOptimize(c);
  }
  const double peak = status_kib("VmHWM");
  state.counters["peak_rss_MiB"] = peak / 1024;
  state.counters["peak_rise_MiB"] = (peak - before) / 1024;
}
BENCHMARK(BM_CatalogLoadWarmCacheOffline)->Unit(benchmark::kMillisecond);

}  // namespace
