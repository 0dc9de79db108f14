// Downloading a build chosen by the update check into the download folder.
// Nothing is written before the digest and the size both match.
#pragma once

#include <filesystem>

#include "core/error.hpp"
#include "core/net/net.hpp"
#include "core/selfupdate/manifest.hpp"

namespace lvkw_core::selfupdate {

inline constexpr std::uint64_t kDownloadLimit = 536870912;

// Fetches `file` (its address as the gate serialises it), checks it and
// writes it to dir / file.name through a temporary file; returns that path.
Result<std::filesystem::path> download(const net::Fetcher& fetcher, const ManifestFile& file,
                                       const std::filesystem::path& dir);

}  // namespace lvkw_core::selfupdate
