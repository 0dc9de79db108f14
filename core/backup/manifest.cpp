#include "core/backup/manifest.hpp"

#include <exception>

#include "core/util/utf8.hpp"
#include "core/util/zip_read.hpp"

namespace lvkw_core::backup {

Result<std::string> manifest_text(const Manifest& manifest) {
  try {
    return util::json::pretty(to_json(manifest));
  } catch (const std::exception& ex) {
    return std::unexpected(Error::parse("manifest", std::string(ex.what())));
  }
}

std::optional<Manifest> read_manifest(const std::filesystem::path& path) {
  auto reader = util::zip_read::ZipReader::open(path);
  if (!reader) return std::nullopt;
  auto found = reader->find(kManifestName);
  if (!found || !*found) return std::nullopt;
  auto entry = reader->entry();
  if (!entry || entry->size > kManifestLimit) return std::nullopt;
  // The recorded size may lie: at most one byte past the limit is read.
  auto bytes = reader->read(kManifestLimit);
  if (!bytes || !*bytes) return std::nullopt;
  const std::string& text = **bytes;
  if (!util::utf8::is_valid(text)) return std::nullopt;
  auto manifest = util::json::read<Manifest>(text);
  if (!manifest || manifest->format != 1) return std::nullopt;
  return std::move(*manifest);
}

}  // namespace lvkw_core::backup
