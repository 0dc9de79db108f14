// Unpacking a generated REAPER Linux archive (tar.xz): a program folder of
// libraries (partly random, partly repetitive bytes), plug-ins and small text
// files, packed once by `tar` with `xz -6`. The default is 400 files / 60 MB
// unpacked; LVKW_BENCH_UNPACK_FILES and LVKW_BENCH_UNPACK_MB change it.
//
//   LinuxUnpack  reaper_install::linux_unpack into a fresh folder
//   TarXJ        `tar -xJf` of the same archive into a fresh folder
//
// Warm cache (one untimed run first), 3 repetitions, the minimum counts.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/reaper_install/unpack.hpp"
#include "core/util/child.hpp"
#include "bench/bench_util.hpp"

namespace {

namespace fs = std::filesystem;
using lvkw_bench::env_number;
using lvkw_bench::fresh;
using lvkw_bench::Rng;

bool run(const std::vector<std::string>& args) {
  auto pid = lvkw_core::util::child::spawn({.program = "sh", .args = args});
  if (!pid) return false;
  auto status = lvkw_core::util::child::wait_for(*pid);
  return status && *status == 0;
}

struct UnpackFixture {
  lvkw_bench::TempFolder temp{"/tmp/lvkw-unpack-bench-XXXXXX"};
  fs::path base = temp.path;
  fs::path archive;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  bool ok = false;

  UnpackFixture() {
    const std::uint64_t n = std::max<std::uint64_t>(4, env_number("LVKW_BENCH_UNPACK_FILES", 400));
    const std::uint64_t total = env_number("LVKW_BENCH_UNPACK_MB", 60) * 1'000'000;
    const fs::path root = base / "src/reaper_linux_x86_64/REAPER";
    Rng rng{7};
    // Ten large libraries hold most of the bytes; the rest is small files.
    const std::uint64_t large = 10;
    const std::uint64_t small_size = std::max<std::uint64_t>(1, total / 10 / (n - large));
    const std::uint64_t large_size = (total - small_size * (n - large)) / large;
    static const char* const words[] = {"reaper", "track", "gfx.", "function", "end\n", "  ", "= ", "0.5"};
    for (std::uint64_t i = 0; i < n; ++i) {
      const bool big = i < large;
      const std::uint64_t size = big ? large_size : small_size;
      const fs::path file = root / (big ? fmt::format("lib{}.so", i) : fmt::format("Plugins/sub{}/f{}.txt", i % 20, i));
      std::string data;
      data.reserve(size + 16);
      while (data.size() < size) {
        // Libraries: runs of random bytes and of repeated words, so that xz
        // neither stores them nor shrinks them to nothing.
        if (big && rng.next() % 2 == 0) {
          for (int k = 0; k < 64; ++k) {
            const std::uint64_t r = rng.next();
            data.append(reinterpret_cast<const char*>(&r), sizeof r);
          }
        } else {
          for (int k = 0; k < 64; ++k) data += words[rng.next() % 8];
        }
      }
      data.resize(size);
      fs::create_directories(file.parent_path());
      std::ofstream(file, std::ios::binary) << data;
      files += 1;
      bytes += size;
    }
    archive = base / "reaper.tar.xz";
    ok = run({"-c", "cd \"$1\" && tar -cf - reaper_linux_x86_64 | xz -6 -T1 > \"$2\"", "sh",
              (base / "src").native(), archive.native()});
  }
};

UnpackFixture& unpack_fixture() {
  static UnpackFixture f;
  return f;
}

void report_unpack(benchmark::State& state) {
  state.counters["files"] = static_cast<double>(unpack_fixture().files);
  state.counters["MB"] = static_cast<double>(unpack_fixture().bytes) / 1e6;
  state.counters["xz_MB"] = static_cast<double>(fs::file_size(unpack_fixture().archive)) / 1e6;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * unpack_fixture().bytes));
}

void LinuxUnpack(benchmark::State& state) {
  if (!unpack_fixture().ok) {
    state.SkipWithError("could not build the archive (tar, xz)");
    return;
  }
  const fs::path out = unpack_fixture().base / "ours";
  const auto once = [&] {
    fresh(out);
    return lvkw_core::reaper_install::linux_unpack(unpack_fixture().archive, out).has_value();
  };
  if (!once()) state.SkipWithError("unpack failed");
  for (auto _ : state) {
    lvkw_bench::untimed(state, [&] { fresh(out); });
    if (!lvkw_core::reaper_install::linux_unpack(unpack_fixture().archive, out)) state.SkipWithError("unpack failed");
  }
  report_unpack(state);
}

void TarXJ(benchmark::State& state) {
  if (!unpack_fixture().ok) {
    state.SkipWithError("could not build the archive (tar, xz)");
    return;
  }
  const fs::path out = unpack_fixture().base / "tar";
  const auto once = [&] {
    return run({"-c", "exec tar -xJf \"$1\" -C \"$2\"", "sh", unpack_fixture().archive.native(), out.native()});
  };
  fresh(out);
  if (!once()) state.SkipWithError("tar failed");
  for (auto _ : state) {
    lvkw_bench::untimed(state, [&] { fresh(out); });
    if (!once()) state.SkipWithError("tar failed");
  }
  report_unpack(state);
}

}  // namespace

BENCHMARK(LinuxUnpack)->Apply(lvkw_bench::three_runs);
BENCHMARK(TarXJ)->Apply(lvkw_bench::three_runs);
