// A catalog read from the real ReaTeam indexes and one installation that has
// a few hundred of its packages, shared by the overview and browser
// benchmarks. The Extensions index stands in as a built-in index and the
// Scripts index as a repository of the user's; the installation's resource
// folder is a temporary folder with ReaPack's registry and the packages'
// files, made once per run and removed at exit.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/catalog/catalog.hpp"
#include "core/registry/registry.hpp"
#include "core/repos.hpp"
#include "core/sources/reapack_index.hpp"

namespace lvkw_bench {

namespace ri = lvkw_core::sources::reapack_index;

inline constexpr const char* kScriptsUrl = "https://github.com/ReaTeam/ReaScripts/raw/master/index.xml";

inline std::vector<lvkw_core::model::Component> read_index(const std::string& file, std::string_view url) {
  std::ifstream in(std::string(LVKW_REAL_FIXTURES) + "/" + file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  auto index = ri::parse(ss.str());
  if (!index) return {};
  auto components = ri::to_components(*index, url, lvkw_core::model::kHostPlatform, false, {});
  for (auto& c : components) c = lvkw_core::catalog::finish(std::move(c));
  return components;
}

struct RealInstall {
  lvkw_core::catalog::Catalog catalog;
  lvkw_core::model::Install install;
  std::size_t registered = 0;

  RealInstall() {
    using namespace lvkw_core;
    for (auto& c : read_index("reateam-extensions-index.xml", repos::kBuiltinRepos[1].url)) {
      if (c.kind == model::ComponentKind::Extension) catalog.components.push_back(std::move(c));
    }
    const std::size_t extensions = catalog.components.size();
    for (auto& c : read_index("reateam-scripts-index.xml", kScriptsUrl)) catalog.components.push_back(std::move(c));

    std::string dir = (std::filesystem::temp_directory_path() / "lvkw-bench-XXXXXX").string();
    if (!mkdtemp(dir.data())) return;
    install.id = "standard";
    install.label = "bench";
    install.resource_dir = dir;

    auto reg = registry::Registry::open(install.resource_dir, true);
    if (!reg || !*reg) return;
    // Every third script package is installed through ReaPack, one version
    // behind on every fifth of those; every extension's files lie on disk.
    for (std::size_t i = extensions; i < catalog.components.size(); i += 3) {
      const auto& c = catalog.components[i];
      const auto* latest = c.latest(false);
      if (!latest || latest->artifacts.empty()) continue;
      plan::RegSpec spec;
      spec.remote = std::get<model::ReapackIndex>(c.source).name;
      spec.category = c.category.value_or("");
      spec.package = c.id.substr(c.id.rfind('/') + 1);
      spec.version = (i % 5 == 0) ? "0.1" : latest->version.raw;
      for (const auto& a : latest->artifacts) spec.files.push_back(plan::RegSpecFile{a.target, 0, 1});
      if (!(*reg)->upsert(spec)) continue;
      ++registered;
      for (const auto& a : latest->artifacts) write(a.target, "-- @version " + spec.version + "\n");
    }
    for (std::size_t i = 0; i < extensions; ++i) {
      if (const auto* latest = catalog.components[i].latest(false)) {
        for (const auto& a : latest->artifacts) write(a.target, "binary");
      }
    }
  }
  ~RealInstall() {
    std::error_code ec;
    if (!install.resource_dir.empty()) std::filesystem::remove_all(install.resource_dir, ec);
  }
  RealInstall(const RealInstall&) = delete;
  RealInstall& operator=(const RealInstall&) = delete;

 private:
  void write(const std::string& target, const std::string& content) const {
    const auto path = install.resource_dir / target;
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream(path, std::ios::binary) << content;
  }
};

inline const RealInstall& real_install() {
  static const RealInstall fixture;
  return fixture;
}

}  // namespace lvkw_bench
