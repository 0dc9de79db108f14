// A small but complete installation for tests of runs and undo: REAPER's
// shared files in their own encodings and line ends, ReaPack's settings and
// registry, scripts of two modes and a run state; a plan with a step of every
// kind that edits them; and a picture of everything undo must put back.
//
//   lvkw_test::TempDir tmp;
//   auto install = lvkw_test::make_studio(tmp / "res");
//   const auto before = lvkw_test::studio_picture(install.resource_dir);
#pragma once

#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "core/model.hpp"
#include "core/plan/plan.hpp"
#include "tests/support/fake_fetcher.hpp"

namespace lvkw_test {

// Builds the installation in `resource_dir`.
lvkw_core::model::Install make_studio(const std::filesystem::path& resource_dir);

// Serves the one download of studio_plan().
void serve_studio(FakeFetcher& fetcher);

// A step of every kind but extract and the program-folder ones, each
// changing something in make_studio's installation.
std::vector<lvkw_core::plan::Step> studio_plan();

// Files and folders outside the application folder (files with bytes and
// mode bits; ReaPack's database files left out), the run state file, and the
// registry entries without row ids.
struct StudioPicture {
  std::map<std::string, std::pair<std::string, unsigned>> files;
  std::set<std::string> dirs;
  std::string state;
  std::vector<lvkw_core::plan::RegSpec> entries;
  friend bool operator==(const StudioPicture&, const StudioPicture&) = default;
};
StudioPicture studio_picture(const std::filesystem::path& resource_dir);

// gtest prints the differences of two pictures.
void PrintTo(const StudioPicture& picture, std::ostream* out);

}  // namespace lvkw_test
