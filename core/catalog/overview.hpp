// One installation as the interface shows it: the installation with what is
// derived from it (missing, running, REAPER version, updates), REAPER's row,
// one row per catalog component that concerns the installation, the counts,
// a health figure and the catalog's source states.
//
// Neither function fails: unreadable witnesses only give less information, a
// resource folder that cannot be read shows as missing, and a catalog
// without REAPER gives a placeholder REAPER row. Nothing is kept between
// calls; every call reads the registry, the run state and the disk afresh.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/state.hpp"
#include "core/model.hpp"

namespace lvkw_core::catalog {

// The DAW maker's home page, the homepage of the placeholder REAPER row.
inline constexpr std::string_view kReaperHomepage = "https://www.reaper.fm/";

// Stands for REAPER when the catalog has no "reaper" component.
model::Component placeholder_reaper();

// `pins` are the component ids pinned for this installation; `allow_pre`
// lets pre-releases be offered as the online release.
model::Overview overview(const Catalog& catalog, const Install& install, const std::vector<std::string>& pins,
                         bool allow_pre);

// The installation's view with the given update count; reaperVersion null.
model::InstallView install_view(const Install& install, std::uint64_t updates);

// Whether the installation is missing: its resource folder's file
// information cannot be read (an unplugged drive, a folder moved or deleted
// elsewhere). The view's `missing`; nothing is planned, applied, backed up
// or restored for a missing installation.
bool install_missing(const Install& install);

}  // namespace lvkw_core::catalog
