// The toolbar package ids of layout::is_extra against the catalog's EXTRAS
// indexes: the ids must be exactly those to_components forms for them, or the
// catalog would keep nothing of an extra index.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/catalog.hpp"
#include "core/layout.hpp"
#include "core/sources/reapack_index.hpp"
#include "core/util/utf8.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_core::catalog {
namespace {

namespace idx = sources::reapack_index;

// A small index laid out as the second extra repository publishes it.
constexpr std::string_view kNeutronicIndex = R"(<?xml version="1.0" encoding="utf-8"?>
<index version="1" name="Neutronic Scripts">
  <category name="Utilities">
    <reapack name="Quick Adder 2/neutronic_Quick Adder 2.lua" type="script" desc="Quick Adder 2">
      <version name="2.43" author="Neutronic" time="2024-03-01T10:00:00Z">
        <source main="main">https://github.com/Neutronic/ReaScripts/raw/0123abc/Utilities/Quick%20Adder%202/neutronic_Quick%20Adder%202.lua</source>
      </version>
    </reapack>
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

TEST(CatalogExtrasTest, ExactlyTheFourToolbarIdsAreExtra) {
  const std::vector<std::string> documents = {
      util::utf8::lossy(lvkw_test::read_file(lvkw_test::real_fixture("reateam-scripts-index.xml"))),
      std::string(kNeutronicIndex),
  };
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
