#include "tests/support/repo_fixture.hpp"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "core/paths.hpp"
#include "tests/support/catalog_world.hpp"

namespace lvkw_test {

namespace fs = std::filesystem;
using lvkw_core::util::json::Json;

RepoFixture::RepoFixture()
    : app([this](lvkw_app::Services& s) {
        s.load_catalog = [this, load = s.load_catalog](const lvkw_core::net::Fetcher& fetcher,
                                                       lvkw_core::model::Platform platform, const fs::path& cache_dir,
                                                       bool force, bool offline,
                                                       const std::vector<lvkw_core::repos::Repo>& repos) {
          return load(fetcher, platform, cache_dir, force, offline || cache_only, repos);
        };
      }) {
  catalog_world::seed_cache(lvkw_core::paths::manager_cache_dir().value(),
                            {catalog_world::user_repo_source_id()});
}

lvkw_core::manager::Store RepoFixture::store() { return lvkw_core::manager::Store::open_default().value(); }

fs::path RepoFixture::repos_file() { return store().dir() / "repos.json"; }

std::optional<std::string> RepoFixture::repos_bytes() {
  std::ifstream in(repos_file(), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

fs::path RepoFixture::register_install(const std::string& id, std::optional<std::vector<std::string>> remotes) {
  const fs::path resource_dir = app.tmp() / "installs" / id;
  fs::create_directories(resource_dir);
  if (remotes) {
    std::string ini = fmt::format("[remotes]\nsize={}\n", remotes->size());
    for (std::size_t i = 0; i < remotes->size(); ++i) ini += fmt::format("remote{}={}\n", i, (*remotes)[i]);
    std::ofstream(resource_dir / "reapack.ini", std::ios::binary) << ini;
  }
  auto file = store().load_installs_file().value_or(lvkw_core::manager::InstallsFile{});
  file.detected = true;
  lvkw_core::model::Install install;
  install.id = id;
  install.label = "Install " + id;
  install.kind = lvkw_core::model::InstallKind::Portable;
  install.resource_dir = resource_dir;
  file.installs.push_back(install);
  EXPECT_TRUE(store().save_installs_file(file));
  return resource_dir;
}

std::string RepoFixture::index_named(std::string_view name) {
  const std::string attribute = name.empty() ? "" : fmt::format(" name=\"{}\"", name);
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<index version=\"1\"{}>\n"
      "  <category name=\"Tools\">\n"
      "    <reapack name=\"T_One.lua\" type=\"script\" desc=\"One\">\n"
      "      <version name=\"1.0\" author=\"T\" time=\"2026-01-05T00:00:00Z\">\n"
      "        <source main=\"main\">https://files.example.org/T_One.lua</source>\n"
      "      </version>\n"
      "    </reapack>\n"
      "  </category>\n"
      "</index>\n",
      attribute);
}

Json RepoFixture::value(const lvkw_app::Outcome& outcome) {
  if (const auto* json = std::get_if<Json>(&outcome)) return *json;
  if (const auto* error = std::get_if<lvkw_app::ApiError>(&outcome)) {
    ADD_FAILURE() << "error: " << error->message;
  }
  if (const auto* shell = std::get_if<lvkw_app::ShellError>(&outcome)) ADD_FAILURE() << "shell: " << shell->text;
  return Json();
}

Json RepoFixture::row(const Json& rows, std::string_view id) {
  if (rows.is_array()) {
    for (const auto& r : rows) {
      if (r.at("id") == id) return r;
    }
  }
  ADD_FAILURE() << "no row " << id << " in " << rows.dump();
  return Json();
}

std::vector<std::string> RepoFixture::user_names() {
  std::vector<std::string> names;
  for (const auto& repo : store().repo_settings().user) names.push_back(repo.name);
  return names;
}

}  // namespace lvkw_test
