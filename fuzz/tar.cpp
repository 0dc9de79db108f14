// Unpacking a tar.xz archive into a fresh folder. The input is the archive
// itself when it starts with the xz magic, else the tar bytes, compressed
// here so that mutations reach the tar headers. Whatever the outcome:
// - the folder holds only plain files (one link each), folders and symbolic
//   links whose targets stay relative and hold no ".." segment;
// - nothing beside the folder changed: the work folder holds the archive,
//   the destination and an untouched sentinel folder.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>

#include <lzma.h>

#include "core/util/tar_xz.hpp"
#include "fuzz/check.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kXzMagic("\xFD" "7zXZ\0", 6);
constexpr std::string_view kSentinel = "sentinel bytes\n";

struct WorkDir {
  fs::path root;
  WorkDir() {
    char tmpl[] = "/tmp/lvkw-fuzz-tar-XXXXXX";
    LVKW_FUZZ_CHECK(::mkdtemp(tmpl) != nullptr);
    root = tmpl;
    fs::create_directory(root / "outside");
    std::ofstream(root / "outside" / "sentinel", std::ios::binary) << kSentinel;
  }
  ~WorkDir() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// The smallest dictionary keeps both the encoder and the reader's decoder
// from mapping megabytes on every run.
std::string xz_of(std::string_view tar) {
  lzma_options_lzma lzma{};
  LVKW_FUZZ_CHECK(!lzma_lzma_preset(&lzma, 0));
  lzma.dict_size = LZMA_DICT_SIZE_MIN;
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &lzma}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::string out(lzma_stream_buffer_bound(tar.size()), '\0');
  std::size_t pos = 0;
  const lzma_ret ret =
      lzma_stream_buffer_encode(const_cast<lzma_filter*>(filters), LZMA_CHECK_CRC64, nullptr,
                                reinterpret_cast<const std::uint8_t*>(tar.data()), tar.size(),
                                reinterpret_cast<std::uint8_t*>(out.data()), &pos, out.size());
  LVKW_FUZZ_CHECK(ret == LZMA_OK);
  out.resize(pos);
  return out;
}

bool safe_link_target(std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  bool named = false;
  while (!target.empty()) {
    const auto slash = target.find('/');
    const std::string_view seg = target.substr(0, slash);
    if (seg == "..") return false;
    if (!seg.empty() && seg != ".") named = true;
    target.remove_prefix(slash == std::string_view::npos ? target.size() : slash + 1);
  }
  return named;
}

// Checks every entry below `dir` (never following links) and opens each
// folder to its owner so that the next run can remove it.
void check_tree(const fs::path& dir) {
  ::chmod(dir.c_str(), 0700);
  DIR* d = ::opendir(dir.c_str());
  LVKW_FUZZ_CHECK(d != nullptr);
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    const fs::path path = dir / e->d_name;
    struct stat st {};
    LVKW_FUZZ_CHECK(::lstat(path.c_str(), &st) == 0);
    if (S_ISDIR(st.st_mode)) {
      check_tree(path);
    } else if (S_ISLNK(st.st_mode)) {
      char target[4096];
      const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
      LVKW_FUZZ_CHECK(n >= 0);
      LVKW_FUZZ_CHECK(safe_link_target(std::string_view(target, static_cast<std::size_t>(n))));
    } else {
      LVKW_FUZZ_CHECK(S_ISREG(st.st_mode));
      LVKW_FUZZ_CHECK(st.st_nlink == 1);
    }
  }
  ::closedir(d);
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) names.insert(entry.path().filename().string());
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static WorkDir work;
  const std::string_view input = lvkw_fuzz::as_text(data, size);
  const fs::path archive = work.root / "archive.tar.xz";
  const fs::path dest = work.root / "dest" / "unpacked";
  {
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    if (input.starts_with(kXzMagic)) {
      out << input;
    } else {
      out << xz_of(input);
    }
    LVKW_FUZZ_CHECK(out.good());
  }

  lvkw_core::util::tar_xz::Options options;
  // Small limits keep each run fast; their checks are the same at any size.
  options.stream_cut = 4u << 20;
  options.max_written = 1u << 20;
  (void)lvkw_core::util::tar_xz::unpack(archive, dest, options);

  LVKW_FUZZ_CHECK(names_in(work.root) == (std::set<std::string>{"archive.tar.xz", "dest", "outside"}));
  LVKW_FUZZ_CHECK(names_in(work.root / "dest") == (std::set<std::string>{"unpacked"}) ||
                  names_in(work.root / "dest").empty());
  LVKW_FUZZ_CHECK(names_in(work.root / "outside") == (std::set<std::string>{"sentinel"}));
  std::ifstream sentinel(work.root / "outside" / "sentinel", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(sentinel)), std::istreambuf_iterator<char>());
  LVKW_FUZZ_CHECK(bytes == kSentinel);

  struct stat st {};
  if (::lstat(dest.c_str(), &st) == 0) {
    LVKW_FUZZ_CHECK(S_ISDIR(st.st_mode));
    check_tree(dest);
  }
  std::error_code ec;
  fs::remove_all(work.root / "dest", ec);
  LVKW_FUZZ_CHECK(!ec);
  return 0;
}
