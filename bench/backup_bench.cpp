// Backup archives of a generated REAPER folder: mostly small text files,
// some random .png, a few large random .wav (fixed seed). The full figures
// use 10,000 files / 500 MB (LVKW_BENCH_BACKUP_FILES=10000
// LVKW_BENCH_BACKUP_MB=500); the default is 1,000 files / 20 MB.
//
//   BackupCreate  backup::create, flush and registering included
//   ZipR          `zip -q -r -n <stored formats>` of the same folder
//   BackupRead    every entry read back and checked, data through SHA-256
//   UnzipT        `unzip -tq` of the same archive (read and checked)
//   ReadManifest  backup::read_manifest of it, what listing pays per archive
//
// Restoring that archive into a copy of the folder, phase by phase, each
// through the function the restore itself calls:
//   RestoreCopy     the private copy, hashed while written
//   RestoreSafety   the safety backup of the folder ("pre_restore")
//   RestoreExtract  every entry written back (flushes counted; flush:0 makes
//                   none of them, to show what they cost), next to
//   UnzipO          `unzip -q -o` of the same archive into a copy of the same folder
//   UnzipOSync      the same followed by `sync`: unzip with its data on disk,
//                   the yardstick for RestoreExtract/flush:1
//   RestoreWhole    backup::restore from the name to the report
//
// LVKW_BENCH_OTHER_WRITER=1 keeps another process writing a large file to
// the same disk (never flushing it itself) while the restore benchmarks run,
// to show whether our flushes wait for someone else's data.
//
// Warm cache (one untimed run first), 3 repetitions, the minimum counts.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_util.hpp"
#include "bench/flush_count.hpp"
#include "core/backup/create.hpp"
#include "core/backup/manifest.hpp"
#include "core/backup/restore.hpp"
#include "core/backup/restore_copy.hpp"
#include "core/backup/restore_entries.hpp"
#include "core/util/child.hpp"
#include "core/util/hash.hpp"
#include "core/util/zip_read.hpp"

namespace {

namespace fs = std::filesystem;
namespace backup = lvkw_core::backup;

using lvkw_bench::env_number;
using lvkw_bench::fresh;
using lvkw_bench::Rng;

struct Fixture {
  fs::path base;
  fs::path folder;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;

  Fixture() {
    const std::uint64_t n = env_number("LVKW_BENCH_BACKUP_FILES", 1000);
    const std::uint64_t mb = env_number("LVKW_BENCH_BACKUP_MB", 20);
    char tmpl[] = "/tmp/lvkw-backup-bench-XXXXXX";
    base = ::mkdtemp(tmpl);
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
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

lvkw_core::model::Install install_of(const fs::path& folder) {
  lvkw_core::model::Install install;
  install.id = "standard";
  install.label = "Bench";
  install.resource_dir = folder;
  return install;
}

std::optional<backup::BackupInfo> create_once(const fs::path& out) {
  auto info = backup::create(install_of(fixture().folder), out, out / "backups.json", "manual", nullptr);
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
    lvkw_bench::untimed(state, [&] { fresh(out); });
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

// The archive read back by BackupRead, made once.
const std::optional<fs::path>& read_source() {
  static const std::optional<fs::path> zip = []() -> std::optional<fs::path> {
    const fs::path out = fresh(fixture().base / "read-src");
    auto info = create_once(out);
    if (!info) return std::nullopt;
    return out / info->id;
  }();
  return zip;
}

void UnzipT(benchmark::State& state) {
  const auto& zip = read_source();
  if (!zip) return state.SkipWithError("backup failed");
  for (auto _ : state) {
    lvkw_core::util::child::Command cmd{.program = "unzip", .args = {"-tq", zip->native()}};
    auto pid = lvkw_core::util::child::spawn(cmd);
    if (!pid) return state.SkipWithError("unzip failed to start (is unzip installed?)");
    auto status = lvkw_core::util::child::wait_for(*pid);
    if (!status || *status != 0) state.SkipWithError("unzip -t failed");
  }
  report(state);
}

void ReadManifest(benchmark::State& state) {
  const auto& zip = read_source();
  if (!zip) return state.SkipWithError("backup failed");
  for (auto _ : state) {
    if (!backup::read_manifest(*zip)) state.SkipWithError("no manifest");
  }
  state.counters["files"] = static_cast<double>(fixture().files);
}

// The archive restored by the restore benchmarks, made once, and a fresh
// copy of the folder it was made of to restore into.
struct RestoreSource {
  fs::path root;
  fs::path reg;
  std::string name;
  fs::path archive;
};

const std::optional<RestoreSource>& restore_source() {
  static const std::optional<RestoreSource> source = []() -> std::optional<RestoreSource> {
    const fs::path root = fresh(fixture().base / "restore-src");
    auto info = create_once(root);
    if (!info) return std::nullopt;
    return RestoreSource{.root = root, .reg = root / "backups.json", .name = info->id, .archive = root / info->id};
  }();
  return source;
}

fs::path folder_copy() {
  const fs::path dst = fixture().base / "restore-into";
  std::error_code ec;
  fs::remove_all(dst, ec);
  fs::copy(fixture().folder, dst, fs::copy_options::recursive, ec);
  return dst;
}

// Another process that writes a large file beside the fixture (over and
// over, 4 GiB at most) for as long as this program runs.
class OtherWriter {
 public:
  explicit OtherWriter(const fs::path& file) {
    pid_ = ::fork();
    if (pid_ != 0) return;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<char> block(1 << 20, 'o');
    for (std::uint64_t at = 0; fd >= 0;) {
      if (::pwrite(fd, block.data(), block.size(), static_cast<off_t>(at)) <= 0) ::_exit(1);
      at = (at + block.size()) % (4ull << 30);
    }
    ::_exit(1);
  }
  ~OtherWriter() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  OtherWriter(const OtherWriter&) = delete;
  OtherWriter& operator=(const OtherWriter&) = delete;

 private:
  pid_t pid_ = -1;
};

// Starts the other writer once, when asked for; it runs until the program ends.
void other_writer_if_asked() {
  if (env_number("LVKW_BENCH_OTHER_WRITER", 0) == 0) return;
  static OtherWriter writer(fixture().base / "other-writer.bin");
}

bool run_program(const std::string& program, std::vector<std::string> args) {
  auto pid = lvkw_core::util::child::spawn({.program = program, .args = std::move(args)});
  if (!pid) return false;
  auto status = lvkw_core::util::child::wait_for(*pid);
  return status && *status == 0;
}

// The fresh copy's own pages are written out before a timed run, so that
// neither side pays for them; beside the other writer a sync would wait for
// that writer without end, so the copy is then left as it is.
void settle_copy() {
  if (env_number("LVKW_BENCH_OTHER_WRITER", 0) == 0) run_program("sync", {});
}

bool run_unzip(const fs::path& archive, const fs::path& into) {
  lvkw_core::util::child::Command cmd{.program = "unzip", .args = {"-q", "-o", archive.native(), "-d", into.native()}};
  auto pid = lvkw_core::util::child::spawn(cmd);
  if (!pid) return false;
  auto status = lvkw_core::util::child::wait_for(*pid);
  return status && *status == 0;
}

void RestoreCopy(benchmark::State& state) {
  const auto& src = restore_source();
  if (!src) return state.SkipWithError("backup failed");
  const fs::path tmp_dir = fixture().base / "restore-tmp";
  for (auto _ : state) {
    auto copy = backup::private_copy(src->archive, src->name, tmp_dir);
    if (!copy) state.SkipWithError("copy failed");
  }
  report(state);
}

void RestoreSafety(benchmark::State& state) {
  const fs::path out = fixture().base / "safety";
  for (auto _ : state) {
    lvkw_bench::untimed(state, [&] { fresh(out); });
    auto info = backup::create(install_of(fixture().folder), out, out / "backups.json", "pre_restore",
                               [](const backup::Progress&) {});
    if (!info) state.SkipWithError("safety backup failed");
  }
  report(state);
}

void RestoreExtract(benchmark::State& state) {
  const bool flush = state.range(0) != 0;
  lvkw_bench::skip_flushes(!flush);
  const auto& src = restore_source();
  other_writer_if_asked();
  if (!src) return state.SkipWithError("backup failed");
  std::uint64_t flushed = 0;
  for (auto _ : state) {
    const fs::path into = lvkw_bench::untimed(state, [] {
      const fs::path copy = folder_copy();
      settle_copy();  // as for UnzipOSync
      return copy;
    });
    const std::uint64_t before = lvkw_bench::flushes();
    auto zip = lvkw_core::util::zip_read::ZipReader::open(src->archive);
    if (!zip) return state.SkipWithError("open failed");
    auto done = backup::extract_entries(*zip, into, src->root, {}, nullptr);
    if (!done || !done->failed.empty()) state.SkipWithError("extraction failed");
    flushed = lvkw_bench::flushes() - before;
  }
  lvkw_bench::skip_flushes(false);
  state.counters["flushes"] = static_cast<double>(flushed);
  report(state);
}

void UnzipO(benchmark::State& state) {
  const auto& src = restore_source();
  if (!src) return state.SkipWithError("backup failed");
  for (auto _ : state) {
    const fs::path into = lvkw_bench::untimed(state, folder_copy);
    if (!run_unzip(src->archive, into)) state.SkipWithError("unzip failed (is unzip installed?)");
  }
  report(state);
}

void UnzipOSync(benchmark::State& state) {
  const auto& src = restore_source();
  if (!src) return state.SkipWithError("backup failed");
  other_writer_if_asked();
  for (auto _ : state) {
    const fs::path into = lvkw_bench::untimed(state, [] {
      const fs::path copy = folder_copy();
      settle_copy();
      return copy;
    });
    if (!run_unzip(src->archive, into)) state.SkipWithError("unzip failed (is unzip installed?)");
    if (!run_program("sync", {})) state.SkipWithError("sync failed");
  }
  report(state);
}

void RestoreWhole(benchmark::State& state) {
  const auto& src = restore_source();
  if (!src) return state.SkipWithError("backup failed");
  std::uint64_t flushed = 0;
  for (auto _ : state) {
    const fs::path into = lvkw_bench::untimed(state, [&] {
      const fs::path copy = folder_copy();
      // Only the archive and its register stay between runs, not the safety
      // archives.
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(src->root, ec)) {
        if (e.path().filename().native().find("_before-restore") != std::string::npos) fs::remove(e.path(), ec);
      }
      return copy;
    });
    const std::uint64_t before = lvkw_bench::flushes();
    auto report = backup::restore(install_of(into), src->root, src->reg, src->name, false, nullptr);
    if (!report || !report->failed.empty()) state.SkipWithError("restore failed");
    flushed = lvkw_bench::flushes() - before;
  }
  state.counters["flushes"] = static_cast<double>(flushed);
  report(state);
}

}  // namespace

BENCHMARK(BackupCreate)->Apply(lvkw_bench::three_runs);
BENCHMARK(ZipR)->Apply(lvkw_bench::three_runs);
BENCHMARK(BackupRead)->Apply(lvkw_bench::three_runs);
BENCHMARK(UnzipT)->Apply(lvkw_bench::three_runs);
BENCHMARK(ReadManifest)->Apply(lvkw_bench::three_runs);
BENCHMARK(RestoreCopy)->Apply(lvkw_bench::three_runs);
BENCHMARK(RestoreSafety)->Apply(lvkw_bench::three_runs);
BENCHMARK(RestoreExtract)->ArgName("flush")->Arg(1)->Arg(0)->Apply(lvkw_bench::three_runs);
BENCHMARK(UnzipO)->Apply(lvkw_bench::three_runs);
BENCHMARK(UnzipOSync)->Apply(lvkw_bench::three_runs);
BENCHMARK(RestoreWhole)->Apply(lvkw_bench::three_runs);
