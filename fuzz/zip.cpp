// Reading a backup archive's manifest from a ZIP file (a memory file here):
// no crash on any archive, the manifest entry's data is handed out only up
// to the limit, and a manifest accepted came from an entry within it.
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include <fmt/format.h>

#include "core/backup/manifest.hpp"
#include "core/util/zip_read.hpp"
#include "fuzz/check.hpp"

namespace backup = lvkw_core::backup;
namespace zip_read = lvkw_core::util::zip_read;

namespace {

std::string file_path_with(std::string_view bytes) {
  static const int fd = ::memfd_create("lvkw-fuzz-zip", MFD_CLOEXEC);
  LVKW_FUZZ_CHECK(fd >= 0);
  LVKW_FUZZ_CHECK(::ftruncate(fd, 0) == 0);
  LVKW_FUZZ_CHECK(::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()));
  return fmt::format("/proc/self/fd/{}", fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = file_path_with(lvkw_fuzz::as_text(data, size));

  const auto manifest = backup::read_manifest(path);

  auto reader = zip_read::ZipReader::open(path);
  if (!reader) {
    LVKW_FUZZ_CHECK(!manifest);
    return 0;
  }
  auto found = reader->find(backup::kManifestName);
  if (!found || !*found) {
    LVKW_FUZZ_CHECK(!manifest);
    return 0;
  }
  std::uint64_t handed = 0;
  auto whole = reader->read_to(backup::kManifestLimit, [&](std::string_view piece) -> lvkw_core::Result<void> {
    handed += piece.size();
    return {};
  });
  LVKW_FUZZ_CHECK(handed <= backup::kManifestLimit);
  if (manifest) {
    LVKW_FUZZ_CHECK(whole && *whole);
    LVKW_FUZZ_CHECK(manifest->format == 1);
  }
  return 0;
}
