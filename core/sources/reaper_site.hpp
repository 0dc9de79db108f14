// REAPER's own download and checksum pages, read with regular expressions
// (RE2, linear time on remote text): the current version, every download
// file classified by platform, the SHA-256 list, and the catalog component
// "reaper" for one host platform. Pure functions, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/model.hpp"
#include "core/version.hpp"

namespace lvkw_core::sources::reaper_site {

// The maker's site root. It prefixes every download path and is the REAPER
// component's homepage; the host list of the network layer names its host.
inline constexpr std::string_view kSiteAddress = "https://www.reaper.fm/";
// The what-text of this module's Parse errors.
inline constexpr std::string_view kPageLabel = "reaper.fm download page";

struct ReaperFile {
  std::string tag;                          // the file class (informational)
  std::string url;                          // kSiteAddress + the path from "files/"
  std::string name;                         // as written in the link
  std::optional<std::string> sha256;        // none when read from the download page
  std::optional<model::Platform> platform;  // none for files the system does not offer
  friend bool operator==(const ReaperFile&, const ReaperFile&) = default;
};

struct ReaperSite {
  version::Version version;
  std::vector<ReaperFile> files;  // in page order
};

// (file name, lower-case SHA-256), in the order first seen.
using Checksums = std::vector<std::pair<std::string, std::string>>;

// Fails with Parse kPageLabel "no REAPER download links found" or
// "no version found".
Result<ReaperSite> parse_download_page(std::string_view html);

// Never fails; a page without checksums gives an empty list.
Checksums parse_hashes_page(std::string_view html);

// The component "reaper" with one release (the host's file, a universal one
// preferred), or none when the page offers nothing for the host.
model::Component reaper_component(const ReaperSite& site, model::Platform platform);

}  // namespace lvkw_core::sources::reaper_site
