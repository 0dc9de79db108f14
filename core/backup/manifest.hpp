// The manifest entry of an archive: its fixed name, its text, and reading
// it back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/backup/records.hpp"
#include "core/error.hpp"

namespace lvkw_core::backup {

inline constexpr std::string_view kManifestName = "lvkw-backup.json";
inline constexpr std::uint64_t kManifestLimit = 1'000'000;

// Two-space JSON, one key per line, no final newline; Error::Parse
// "manifest" when it cannot be written.
Result<std::string> manifest_text(const Manifest& manifest);

// The manifest of the archive at `path`, or none for any failure: not a
// regular file (never waits on a FIFO), not a ZIP archive, no top-level
// entry named exactly "lvkw-backup.json", an entry over 1,000,000 bytes
// (recorded or really), damaged data, invalid UTF-8, a record the strict
// reader refuses, a format other than 1.
std::optional<Manifest> read_manifest(const std::filesystem::path& path);

}  // namespace lvkw_core::backup
