// Reading a backup archive's manifest from a ZIP file (a memory file here):
// no crash on any archive, the manifest entry's data is handed out only up
// to the limit, and a manifest accepted came from an entry within it.
#include <string>

#include "core/backup/manifest.hpp"
#include "core/util/zip_read.hpp"
#include "fuzz/check.hpp"
#include "fuzz/memory_file.hpp"

namespace backup = lvkw_core::backup;
namespace zip_read = lvkw_core::util::zip_read;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = lvkw_fuzz::memory_file_with(lvkw_fuzz::as_text(data, size));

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
