// The toolbar package ids of layout::is_extra against the catalog's EXTRAS
// indexes: the ids must be exactly those to_components forms for them, or the
// catalog would keep nothing of an extra index.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/catalog/catalog.hpp"
#include "core/catalog/state.hpp"
#include "core/layout.hpp"
#include "core/sources/reapack_index.hpp"
#include "core/util/utf8.hpp"
#include "tests/support/components.hpp"
#include "tests/support/fake_reaper.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_core::catalog {
namespace {

namespace fs = std::filesystem;
namespace idx = sources::reapack_index;

// A small index laid out as the second extra repository publishes it: the
// script's folder is part of the category, the package is the file name.
constexpr std::string_view kNeutronicIndex = R"(<?xml version="1.0" encoding="utf-8"?>
<index version="1" name="Neutronic Scripts">
  <category name="Utilities/Quick Adder 2">
    <reapack name="neutronic_Quick Adder 2.lua" type="script" desc="Quick Adder 2">
      <version name="2.43" author="Neutronic" time="2024-03-01T10:00:00Z">
        <source main="main">https://github.com/Neutronic/ReaScripts/raw/0123abc/Utilities/Quick%20Adder%202/neutronic_Quick%20Adder%202.lua</source>
      </version>
    </reapack>
  </category>
  <category name="Utilities">
    <reapack name="neutronic_Other tool.lua" type="script" desc="Other">
      <version name="1.0" author="Neutronic" time="2024-01-01T10:00:00Z">
        <source main="main">https://github.com/Neutronic/ReaScripts/raw/0123abc/Utilities/neutronic_Other%20tool.lua</source>
      </version>
    </reapack>
  </category>
  <category name="Items">
    <reapack name="neutronic_Quick Adder 2.lua" type="script" desc="Same file name, other place">
      <version name="1.0" author="Neutronic" time="2024-01-01T10:00:00Z">
        <source main="main">https://github.com/Neutronic/ReaScripts/raw/0123abc/Items/neutronic_Quick%20Adder%202.lua</source>
      </version>
    </reapack>
  </category>
</index>
)";

std::vector<std::string> extra_documents() {
  return {util::utf8::lossy(lvkw_test::read_file(lvkw_test::real_fixture("reateam-scripts-index.xml"))),
          std::string(kNeutronicIndex)};
}

TEST(CatalogExtrasTest, ExactlyTheFourToolbarIdsAreExtra) {
  const std::vector<std::string> documents = extra_documents();
  ASSERT_EQ(documents.size(), EXTRAS.size());

  std::vector<std::string> extra_ids;
  std::size_t components = 0;
  for (std::size_t pos = 0; pos < EXTRAS.size(); ++pos) {
    auto index = idx::parse(documents[pos]);
    ASSERT_TRUE(index) << index.error().message();
    // The table's name is the name the index states: users who imported the
    // repository into ReaPack get the same ids.
    EXPECT_EQ(index->name(), EXTRAS[pos].name);
    for (const auto& c : idx::to_components(*index, EXTRAS[pos].url, model::Platform::LinuxX86_64, false, {})) {
      ++components;
      if (!layout::is_extra(c.id)) continue;
      extra_ids.push_back(c.id);
      EXPECT_FALSE(c.releases.empty()) << c.id << " has nothing to install here";
    }
  }
  EXPECT_GT(components, 800u);  // the whole scripts index was read

  std::vector<std::string> want(layout::kExtraIds.begin(), layout::kExtraIds.end());
  std::sort(want.begin(), want.end());
  std::sort(extra_ids.begin(), extra_ids.end());
  EXPECT_EQ(extra_ids, want);
}

// ReaPack records a package under (index name, category, package name) as
// the index states them. The key the catalog forms for a toolbar package
// must be that one, or the package installed through ReaPack would look
// foreign to itself.
TEST(CatalogExtrasTest, ToolbarPackagesAreKnownUnderReaPacksOwnKey) {
  lvkw_test::TempDir tmp;
  const fs::path res = tmp / "res";
  const std::vector<std::string> documents = extra_documents();
  Catalog catalog;
  std::map<std::string, RegKey> recorded;  // by component id
  std::vector<plan::RegSpec> specs;
  for (std::size_t pos = 0; pos < EXTRAS.size(); ++pos) {
    auto index = idx::parse(documents[pos]);
    ASSERT_TRUE(index) << index.error().message();
    for (const auto& category : index->categories()) {
      for (const auto& package : index->packages(category)) {
        std::string id = idx::component_id(index->name(), category.name, package);
        if (layout::is_extra(id)) {
          recorded.emplace(std::move(id), RegKey{std::string(index->name()), std::string(category.name),
                                                 std::string(package.name)});
        }
      }
    }
    for (auto& c : idx::to_components(*index, EXTRAS[pos].url, model::Platform::LinuxX86_64, false, {})) {
      if (layout::is_extra(c.id)) catalog.components.push_back(std::move(c));
    }
  }
  ASSERT_EQ(catalog.components.size(), layout::kExtraIds.size());
  ASSERT_EQ(recorded.size(), catalog.components.size());
  EXPECT_EQ(recorded.at(std::string(layout::kQuickAdderId)),
            (RegKey{"Neutronic Scripts", "Utilities/Quick Adder 2", "neutronic_Quick Adder 2.lua"}));

  for (const auto& component : catalog.components) {
    const RegKey& key = recorded.at(component.id);
    EXPECT_EQ(registry_key(catalog, component), key) << component.id;
    const model::Release* online = component.latest(false);
    ASSERT_NE(online, nullptr) << component.id;
    std::vector<std::string> files;
    for (const auto& a : online->artifacts) {
      files.push_back(a.target);
      lvkw_test::write_file(res / a.target, "-- script\n");
    }
    specs.push_back(lvkw_test::reg_spec(key.remote, key.category, key.package, online->version.raw, files));
  }
  lvkw_test::register_entries(res, specs);

  const auto install = lvkw_test::install_at(res);
  InstallCtx ctx = InstallCtx::load(install);
  for (const auto& component : catalog.components) {
    SCOPED_TRACE(component.id);
    const InstalledState got = installed_info_ctx(catalog, install, component, ctx);
    ASSERT_TRUE(got.installed.has_value());
    EXPECT_EQ(got.installed->source, kSourceRegistry);
    EXPECT_EQ(got.owner, std::nullopt);
    const auto row = make_row({}, component, got.installed, got.owner, got.missing_files, false, false);
    EXPECT_EQ(row.status, model::Status::UpToDate);
  }
}

TEST(CatalogExtrasTest, TableRows) {
  EXPECT_EQ(EXTRAS[0].name, "ReaTeam Scripts");
  EXPECT_EQ(EXTRAS[0].url, registry::kReaTeamScriptsUrl);
  EXPECT_EQ(EXTRAS[1].name, "Neutronic Scripts");
  EXPECT_EQ(EXTRAS[1].url, "https://github.com/Neutronic/ReaScripts/raw/master/index.xml");
  for (std::string_view id : layout::kExtraIds) {
    const bool named = id.starts_with(fmt::format("pkg:{}/", EXTRAS[0].name)) ||
                       id.starts_with(fmt::format("pkg:{}/", EXTRAS[1].name));
    EXPECT_TRUE(named) << id;
  }
}

}  // namespace
}  // namespace lvkw_core::catalog
