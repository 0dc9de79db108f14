// Reading a backup archive from a ZIP file (a memory file here): no crash on
// any archive, the manifest entry's data is handed out only up to the limit,
// a manifest accepted came from an entry within it, and every entry name the
// restore accepts (each one stored, and the input itself read as a name)
// joins under the target folder.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/backup/manifest.hpp"
#include "core/util/zip_read.hpp"
#include "fuzz/check.hpp"
#include "fuzz/memory_file.hpp"
#include "fuzz/under_base.hpp"

namespace backup = lvkw_core::backup;
namespace zip_read = lvkw_core::util::zip_read;

namespace {

void check_entry_name(std::string_view name) {
  static const std::filesystem::path base = "/home/user/.config/REAPER";
  if (const auto joined = zip_read::entry_path(base, name.data(), name.size())) lvkw_fuzz::check_under(base, *joined);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = lvkw_fuzz::as_text(data, size);
  check_entry_name(input);
  const std::string path = lvkw_fuzz::memory_file_with(input);

  const auto manifest = backup::read_manifest(path);

  auto reader = zip_read::ZipReader::open(path);
  if (!reader) {
    LVKW_FUZZ_CHECK(!manifest);
    return 0;
  }
  if (auto list = zip_read::entries(*reader)) {
    for (const zip_read::Entry& entry : *list) check_entry_name(entry.name);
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
