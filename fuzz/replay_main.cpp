// Runs a fuzz target over files instead of under libFuzzer:
//   lvkw_fuzz_replay TARGET INPUT...
// Each input is a folder (its files, in name order, hidden ones skipped) or a
// file. A missing folder counts as empty; no input at all is a failure, so
// that a mistyped path cannot pass. A failing property aborts inside the
// target.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// Every target's entry point, renamed from LLVMFuzzerTestOneInput by the build.
#define LVKW_FUZZ_TARGET(name) extern "C" int lvkw_fuzz_##name(const std::uint8_t* data, std::size_t size);
#include "fuzz_targets.inc"
#undef LVKW_FUZZ_TARGET

namespace fs = std::filesystem;

namespace {

using Target = int (*)(const std::uint8_t*, std::size_t);

struct NamedTarget {
  std::string_view name;
  Target run;
};

constexpr NamedTarget kTargets[] = {
#define LVKW_FUZZ_TARGET(name) {#name, lvkw_fuzz_##name},
#include "fuzz_targets.inc"
#undef LVKW_FUZZ_TARGET
};

Target target_named(std::string_view name) {
  for (const auto& t : kTargets) {
    if (t.name == name) return t.run;
  }
  return nullptr;
}

std::vector<fs::path> inputs_of(const fs::path& arg) {
  std::error_code ec;
  if (!fs::is_directory(arg, ec)) {
    if (fs::exists(arg, ec)) return {arg};
    return {};
  }
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(arg, ec)) {
    if (entry.path().filename().string().starts_with('.')) continue;
    if (entry.is_regular_file(ec)) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  const Target target = argc > 1 ? target_named(argv[1]) : nullptr;
  if (!target) {
    std::fprintf(stderr, "replay: usage: %s TARGET INPUT... (an unknown or missing target)\n", argv[0]);
    return 1;
  }
  std::size_t runs = 0;
  for (int i = 2; i < argc; ++i) {
    for (const fs::path& file : inputs_of(argv[i])) {
      std::ifstream in(file, std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "replay: cannot read %s\n", file.c_str());
        return 1;
      }
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // A copy of exactly the input's size, so that ASan sees any read past its end.
      std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
      std::fprintf(stderr, "replay: %s\n", file.c_str());
      target(data.empty() ? nullptr : data.data(), data.size());
      ++runs;
    }
  }
  if (runs == 0) {
    std::fprintf(stderr, "replay: no input files\n");
    return 1;
  }
  std::printf("replay: %zu inputs passed\n", runs);
  return 0;
}
