// A small catalog world for tests above the catalog: hand-made documents for
// the five fixed sources (REAPER's download and checksum pages, ReaPack's
// release record, the ReaTeam Extensions index with the four essential
// extensions, the maker's index) and one user repository. The documents are
// files under tests/data/catalog_world, so that any fetch map can serve them.
//
//   lvkw_test::FakeFetcher fetcher;
//   lvkw_test::catalog_world::serve(fetcher);          // from the network
//   lvkw_test::catalog_world::seed_cache(cache_dir);   // or from the cache
//
// The maker's index is served at build_config::kMakerIndexUrl, whatever the
// build set it to. The two extra script indexes (catalog::EXTRAS) are left
// unserved: a failed extra leaves no trace in a catalog.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/source_cache.hpp"
#include "core/repos.hpp"
#include "tests/support/fake_fetcher.hpp"

namespace lvkw_test::catalog_world {

// The user repository.
inline constexpr std::string_view kUserRepoName = "Harbor Audio";
inline constexpr std::string_view kUserRepoUrl = "https://github.com/harbor-audio/reapack/raw/main/index.xml";

// Component ids of the world.
inline constexpr std::string_view kGlyphsmith = "pkg:Lumivester ReaScripts/Scripts/LV_Glyphsmith.lua";
inline constexpr std::string_view kPulsewright = "pkg:Lumivester ReaScripts/Scripts/LV_Pulsewright.lua";
// Only a pre-release.
inline constexpr std::string_view kPrism = "pkg:Lumivester ReaScripts/Scripts/LV_Prism.lua";
inline constexpr std::string_view kNightfall = "pkg:Lumivester ReaScripts/Themes/LV_Nightfall.ReaperThemeZip";
// The product group: the effect and its remote script share a category.
inline constexpr std::string_view kChorus = "pkg:Lumivester ReaScripts/Effects/LV Chorus/LV_Chorus.jsfx";
inline constexpr std::string_view kChorusRemote = "pkg:Lumivester ReaScripts/Effects/LV Chorus/LV_Chorus_Remote.lua";
// Of the user repository.
inline constexpr std::string_view kGainstager = "pkg:Harbor Audio/Mixing/HA_Gainstager.lua";
inline constexpr std::string_view kTapeWarmth = "pkg:Harbor Audio/Mixing/HA_Tape Warmth.jsfx";

// One document: the source as the catalog reads it (its id names the cache
// files) and the file that holds it.
struct Document {
  lvkw_core::catalog::SourceDef def;
  std::filesystem::path file;
};

// The five fixed sources in catalog::SOURCES order, then the user repository
// (source id repos::repo_id(kUserRepoUrl)).
std::vector<Document> documents();

// The content of the document of this source id; fails the running test when
// there is none.
std::string document(std::string_view source_id);

// Address -> content of every document.
std::map<std::string, std::string> fetch_map();

// Serves every document of fetch_map.
void serve(FakeFetcher& fetcher);

// The user repository as the user adds it.
lvkw_core::repos::UserRepo user_repo();
// The source id of the user repository in a catalog's source list.
std::string user_repo_source_id();

// Writes every document but those whose source id is in `except` into the
// source cache below `cache_dir`, each with its CacheMeta fetched at `now`.
void seed_cache(const std::filesystem::path& cache_dir, const std::set<std::string>& except = {},
                std::chrono::sys_seconds now = lvkw_core::catalog::system_now());

}  // namespace lvkw_test::catalog_world
