// Backup archives of a generated REAPER folder: mostly small text files,
// some random .png, a few large random .wav (fixed seed). The full figures
// use 10,000 files / 500 MB (LVKW_BENCH_BACKUP_FILES=10000
// LVKW_BENCH_BACKUP_MB=500); the default is 1,000 files / 20 MB.
//
//   BackupCreate  backup::create, flush and registering included
//   ZipR          `zip -q -r -n <stored formats>` of the same folder
//   BackupRead    every entry read back and checked, data through SHA-256
//
// Warm cache (one untimed run first), 3 repetitions, the minimum counts.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/backup/create.hpp"
#include "core/util/child.hpp"
#include "core/util/hash.hpp"
#include "core/util/zip_read.hpp"
#include "bench/bench_util.hpp"

namespace {

namespace fs = std::filesystem;
using lvkw_bench::env_number;
using lvkw_bench::fresh;
using lvkw_bench::Rng;
namespace backup = lvkw_core::backup;

struct Fixture {
  lvkw_bench::TempFolder temp{"/tmp/lvkw-backup-bench-XXXXXX"};
  fs::path base = temp.path;
  fs::path folder;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;

  Fixture() {
    const std::uint64_t n = env_number("LVKW_BENCH_BACKUP_FILES", 1000);
    const std::uint64_t mb = env_number("LVKW_BENCH_BACKUP_MB", 20);
    folder = base / "REAPER";
    Rng rng{42};
    // Sizes first, in the proportions of a real folder, then scaled to the
    // wanted total.
    struct Plan {
      std::string rel;
      std::uint64_t size;
      bool text;
    };
    std::vector<Plan> plan;
    const std::uint64_t wavs = std::max<std::uint64_t>(1, n / 100);
    const std::uint64_t pngs = n * 9 / 100;
    std::uint64_t natural = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
      Plan p;
      if (i < wavs) {
        p = {"Media/take" + std::to_string(i) + ".wav", rng.between(2'800'000, 3'200'000), false};
      } else if (i < wavs + pngs) {
        p = {"Data/toolbar_icons/icon" + std::to_string(i) + ".png", rng.between(50'000, 200'000), false};
      } else {
        p = {"Scripts/pack" + std::to_string(i % 97) + "/script" + std::to_string(i) + ".lua",
             rng.between(1'000, 20'000), true};
      }
      natural += p.size;
      plan.push_back(std::move(p));
    }
    const double scale = static_cast<double>(mb * 1'000'000) / static_cast<double>(natural);
    static const char* const words[] = {"reaper", "track", "local ", "function", "end\n", "  ", "= ",
                                        "gfx.", "if ", "then ", "return ", "0.5", "(", ")", ",", "\n"};
    for (Plan& p : plan) {
      const auto size = static_cast<std::uint64_t>(static_cast<double>(p.size) * scale) + 1;
      std::string data;
      data.reserve(size + 16);
      if (p.text) {
        while (data.size() < size) data += words[rng.next() % 16];
      } else {
        while (data.size() < size) {
          const std::uint64_t r = rng.next();
          data.append(reinterpret_cast<const char*>(&r), sizeof r);
        }
      }
      data.resize(size);
      const fs::path file = folder / p.rel;
      fs::create_directories(file.parent_path());
      std::ofstream(file, std::ios::binary) << data;
      files += 1;
      bytes += size;
    }
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

std::optional<backup::BackupInfo> create_once(const fs::path& out) {
  lvkw_core::model::Install install;
  install.id = "standard";
  install.label = "Bench";
  install.resource_dir = fixture().folder;
  auto info = backup::create(install, out, out / "backups.json", "manual", nullptr);
  if (!info) return std::nullopt;
  return *info;
}

void report(benchmark::State& state) {
  state.counters["files"] = static_cast<double>(fixture().files);
  state.counters["MB"] = static_cast<double>(fixture().bytes) / 1e6;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture().bytes));
}

void BackupCreate(benchmark::State& state) {
  const fs::path out = fixture().base / "out";
  fresh(out);
  if (!create_once(out)) state.SkipWithError("backup failed");  // warms the cache
  for (auto _ : state) {
    state.PauseTiming();
    fresh(out);
    state.ResumeTiming();
    if (!create_once(out)) state.SkipWithError("backup failed");
  }
  report(state);
}

void ZipR(benchmark::State& state) {
  const fs::path out = fresh(fixture().base / "zip");
  auto run = [&] {
    std::error_code ec;
    fs::remove(out / "r.zip", ec);
    lvkw_core::util::child::Command cmd{
        .program = "sh",
        .args = {"-c", "cd \"$1\" && exec zip -q -r -n wav:mp3:ogg:zip:7z:flac:opus:png:jpg:jpeg:webp:mp4:mov \"$2\" .",
                 "sh", fixture().folder.native(), (out / "r.zip").native()},
    };
    auto pid = lvkw_core::util::child::spawn(cmd);
    if (!pid) return false;
    auto status = lvkw_core::util::child::wait_for(*pid);
    return status && *status == 0;
  };
  if (!run()) state.SkipWithError("zip failed (is zip installed?)");
  for (auto _ : state) {
    if (!run()) state.SkipWithError("zip failed");
  }
  report(state);
}

bool read_back(const fs::path& zip) {
  auto reader = lvkw_core::util::zip_read::ZipReader::open(zip);
  if (!reader) return false;
  auto more = reader->first();
  while (more && *more) {
    lvkw_core::util::hash::Sha256 sha;
    auto ok = reader->read_to(UINT64_MAX, [&](std::string_view piece) -> lvkw_core::Result<void> {
      sha.update(piece);
      return {};
    });
    if (!ok || !*ok) return false;
    benchmark::DoNotOptimize(sha.finish_hex());
    more = reader->next();
  }
  return more.has_value();
}

void BackupRead(benchmark::State& state) {
  const fs::path out = fresh(fixture().base / "read");
  auto info = create_once(out);
  if (!info) {
    state.SkipWithError("backup failed");
    return;
  }
  const fs::path zip = out / info->id;
  if (!read_back(zip)) state.SkipWithError("read failed");
  for (auto _ : state) {
    if (!read_back(zip)) state.SkipWithError("read failed");
  }
  report(state);
}

}  // namespace

BENCHMARK(BackupCreate)->Apply(lvkw_bench::three_runs);
BENCHMARK(ZipR)->Apply(lvkw_bench::three_runs);
BENCHMARK(BackupRead)->Apply(lvkw_bench::three_runs);
