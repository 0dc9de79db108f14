#include "core/selfupdate/download.hpp"

#include <fmt/format.h>

#include "core/util/atomic_file.hpp"

namespace lvkw_core::selfupdate {
namespace fs = std::filesystem;

Result<fs::path> download(const net::Fetcher& fetcher, const ManifestFile& file, const fs::path& dir) {
  if (!safe_name(file.name)) return std::unexpected(Error::unsupported(fmt::format("file name {}", file.name)));
  auto url = net::check_url(file.url);
  if (!url) return std::unexpected(std::move(url.error()));
  auto bytes = fetcher.get(url->href(), kDownloadLimit);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto checked = net::verified(file.url, std::move(*bytes), file.sha256);
  if (!checked) return std::unexpected(std::move(checked.error()));
  if (checked->bytes.size() != file.bytes) {
    return std::unexpected(Error::checksum(file.url, fmt::format("{} bytes", file.bytes),
                                           fmt::format("{} bytes", checked->bytes.size())));
  }

  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(Error::io(dir, ec));
  const fs::path target = dir / file.name;
  auto written = util::write_atomic(target, checked->bytes, {.temp = dir / fmt::format(".{}.part", file.name)});
  if (!written) {
    // The temporary file is our business; the user is told about the build.
    if (written.error().kind() == Error::Kind::Io) {
      return std::unexpected(Error::io(target, written.error().os_error()));
    }
    return std::unexpected(std::move(written.error()));
  }
  return target;
}

}  // namespace lvkw_core::selfupdate
