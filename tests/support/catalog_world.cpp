/*
 * Serves one set of catalog documents either through a fake network or from a cache on disk.
 * documents() is the single list behind both: document() finds a text in it by source id,
 * fetch_map() and serve() key the texts by address, and seed_cache() writes them as cache files.
 * The files are read anew on each call.
 */
#include "tests/support/catalog_world.hpp"

#include <gtest/gtest.h>

#include "core/catalog/catalog.hpp"
#include "core/util/time_text.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_test::catalog_world {

namespace fs = std::filesystem;
using lvkw_core::catalog::SourceDef;

namespace {

fs::path world_folder() { return fs::path(LVKW_TEST_DATA) / "catalog_world"; }

// The files of the fixed sources, in SOURCES order.
constexpr std::array<std::string_view, 5> kFixedFiles{
    "reaper-download.html", "reaper-hashes.html", "reapack-release.json", "reateam-extensions.xml",
    "lumivester-reascripts.xml"};

}  // namespace

std::vector<Document> documents() {
  std::vector<Document> out;
  for (std::size_t i = 0; i < lvkw_core::catalog::SOURCES.size(); ++i) {
    // The two lists are paired by index, so kFixedFiles needs one entry for each source, in the
    // same order.
    out.push_back({lvkw_core::catalog::SOURCES[i].def(), world_folder() / kFixedFiles[i]});
  }
  out.push_back({SourceDef{user_repo_source_id(), std::string(kUserRepoName), std::string(kUserRepoUrl), "xml"},
                 world_folder() / "harbor-audio.xml"});
  return out;
}

std::string document(std::string_view source_id) {
  for (const Document& doc : documents()) {
    if (doc.def.id == source_id) {
      std::string text = read_file(doc.file);
      // An empty file counts as unreadable. The check is not fatal, so the caller still gets the
      // empty text.
      EXPECT_FALSE(text.empty()) << "cannot read " << doc.file;
      return text;
    }
  }
  ADD_FAILURE() << "no document for source " << source_id;
  return {};
}

std::map<std::string, std::string> fetch_map() {
  std::map<std::string, std::string> out;
  for (const Document& doc : documents()) out.emplace(doc.def.url, document(doc.def.id));
  return out;
}

void serve(FakeFetcher& fetcher) {
  // The temporary map lives until the loop ends, so its bodies can be moved out.
  for (auto& [url, body] : fetch_map()) fetcher.serve(url, std::move(body));
}

lvkw_core::repos::UserRepo user_repo() { return {std::string(kUserRepoName), std::string(kUserRepoUrl)}; }

std::string user_repo_source_id() { return lvkw_core::repos::repo_id(kUserRepoUrl); }

// With `except` holding user_repo_source_id(), just the fixed sources are cached. The first failed
// ASSERT returns from here and leaves the later documents unwritten.
void seed_cache(const fs::path& cache_dir, const std::set<std::string>& except, std::chrono::sys_seconds now) {
  namespace catalog = lvkw_core::catalog;
  for (const Document& doc : documents()) {
    if (except.contains(doc.def.id)) continue;
    const auto document_path = catalog::cache_document_path(cache_dir, doc.def);
    std::error_code ec;
    fs::create_directories(document_path.parent_path(), ec);
    ASSERT_FALSE(ec) << document_path << ": " << ec.message();
    auto written = catalog::write_cache_file(document_path, document(doc.def.id));
    ASSERT_TRUE(written) << written.error().message();
    // Records the address along with the time, next to the document it describes.
    const catalog::CacheMeta meta{lvkw_core::util::iso_z(now), doc.def.url};
    written = catalog::write_cache_file(catalog::cache_meta_path(cache_dir, doc.def), catalog::to_json(meta).dump());
    ASSERT_TRUE(written) << written.error().message();
  }
}

}  // namespace lvkw_test::catalog_world
