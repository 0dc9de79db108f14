// The pages and records read from download sites: REAPER's download and
// checksum pages, GitHub's latest-release record, the self-update manifest.
// The property is time: -timeout catches a slow path.
#include "core/selfupdate/manifest.hpp"
#include "core/sources/github.hpp"
#include "core/sources/reaper_site.hpp"
#include "fuzz/check.hpp"

namespace site = lvkw_core::sources::reaper_site;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = lvkw_fuzz::as_text(data, size);
  if (auto page = site::parse_download_page(text)) {
    (void)site::reaper_component(*page, lvkw_core::model::Platform::LinuxX86_64);
  }
  (void)site::parse_hashes_page(text);
  if (auto release = lvkw_core::sources::github::parse_latest(text)) {
    (void)lvkw_core::sources::github::reapack_component(*release, lvkw_core::model::Platform::LinuxX86_64);
  }
  (void)lvkw_core::selfupdate::read_manifest(text);
  return 0;
}
