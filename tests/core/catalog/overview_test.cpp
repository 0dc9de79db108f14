/*
 * Runs overview() on small catalogs and resource folders built in a temporary directory and checks
 * the component rows, the counts, the health percentage and the install view. Three inputs steer
 * the status of a row: the releases in the catalog, the files on disk and the registry entries
 * written by register_entries. All of them must be in place before the call, since the result is
 * checked as a snapshot of that state.
 */
#include "core/catalog/overview.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <future>

#include "core/catalog/catalog.hpp"
#include "core/detect/running.hpp"
#include "tests/support/components.hpp"
#include "tests/support/fake_reaper.hpp"
#include "tests/support/running_reaper.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_core::catalog {
namespace {

namespace fs = std::filesystem;
using lvkw_test::install_at;
using lvkw_test::register_entries;
using lvkw_test::maker_index;
using lvkw_test::package;
using lvkw_test::reateam_index;
using lvkw_test::reg_spec;
using lvkw_test::release;
using lvkw_test::third_party_index;
using lvkw_test::write_file;
using model::ComponentKind;
using model::Status;

// The catalog holds no component with the id "reaper", yet the overview must still give a REAPER
// row, and a pin on that id must reach it.
TEST(OverviewTest, PlaceholderReaperCountsAndHealth) {
  lvkw_test::TempDir tmp;
  const fs::path res = tmp / "res";
  Catalog catalog;
  auto current = package("pkg:Lumivester ReaScripts/T/current.lua", maker_index(), {release("1.0", {"Scripts/current.lua"})});
  auto pinned = package("pkg:Lumivester ReaScripts/T/pinned.lua", maker_index(), {release("2.0", {"Scripts/pinned.lua"})});
  auto essential = package("ext:essential.ext", reateam_index(), {release("1.0", {"UserPlugins/essential.so"})},
                           ComponentKind::Extension);
  essential.essential = true;
  catalog.components = {current, pinned, essential};
  model::SourceInfo source;
  source.id = "reaper";
  source.error = "no cached copy";
  catalog.sources = {source};
  // Neither script has a registry entry, so the version comes from the @version header: 1.0 equals
  // the online 1.0 of the first and lies below the online 2.0 of the second.
  write_file(res / "Scripts/current.lua", "-- @version 1.0\n");
  write_file(res / "Scripts/pinned.lua", "-- @version 1.0\n");

  const auto o = overview(catalog, install_at(res), {"pkg:Lumivester ReaScripts/T/pinned.lua", "reaper"}, false);
  EXPECT_EQ(o.reaper.id, "reaper");
  EXPECT_EQ(o.reaper.name, "REAPER");
  EXPECT_EQ(o.reaper.kind, ComponentKind::Reaper);
  EXPECT_EQ(o.reaper.status, Status::Unsupported);
  EXPECT_EQ(o.reaper.installed, std::nullopt);
  EXPECT_EQ(o.reaper.online, std::nullopt);
  EXPECT_EQ(o.reaper.homepage, "https://www.reaper.fm/");
  EXPECT_TRUE(o.reaper.pinned);
  ASSERT_EQ(o.components.size(), 3u);
  EXPECT_EQ(o.components[0].status, Status::UpToDate);
  EXPECT_EQ(o.components[1].status, Status::UpdateAvailable);
  EXPECT_TRUE(o.components[1].pinned);
  EXPECT_EQ(o.components[2].status, Status::NotInstalled);
  // The pinned script keeps the status UpdateAvailable but is left out of the updates, so the
  // other counts add up to 2 while the total is 3.
  EXPECT_EQ(util::json::compact(model::to_json(o.counts)),
            R"({"upToDate":1,"updates":0,"notInstalled":1,"unknown":0,"total":3})");
  // One healthy component of three gives 33. The missing extension weighs in because it is
  // essential.
  EXPECT_EQ(o.health, 33u);
  EXPECT_EQ(o.install.updates, 0u);
  EXPECT_EQ(o.install.reaper_version, std::nullopt);
  ASSERT_EQ(o.sources.size(), 1u);
  EXPECT_EQ(o.sources[0].error, "no cached copy");
}

// Each case is a list of (status-making setup) rows; the catalog is built so
// that every component lands in the wanted status.
TEST(OverviewTest, CountsAndHealthTable) {
  struct Want {
    Status status;
    bool essential = false;
    // Leaves out the second file that the registry entry lists, so it only matters for rows that
    // get a registry version.
    bool missing = false;
  };
  struct Case {
    std::string name;
    std::vector<Want> rows;
    model::Counts counts;
    std::uint32_t health;
  };
  // Health is the healthy share of the components that concern the installation. Uninstalled ones
  // belong to it only when essential, and unsupported ones are not even in the total, so the first
  // case has a total of 1 but nothing to measure, which gives 100. With missing files a component
  // still counts as up to date but not as healthy, hence 2 up to date and a health of 50.
  const std::vector<Case> cases = {
      {"nothing concerns the installation", {{Status::Unsupported}, {Status::NotInstalled}}, {0, 0, 1, 0, 1}, 100},
      {"missing files are not healthy", {{Status::UpToDate, false, true}, {Status::UpToDate}}, {2, 0, 0, 0, 2}, 50},
      {"newer counts as healthy", {{Status::NewerThanOnline}, {Status::Unknown}}, {0, 0, 0, 1, 2}, 50},
      {"foreign counts in total and D", {{Status::Foreign}, {Status::UpToDate}, {Status::UpdateAvailable}},
       {1, 1, 0, 0, 3}, 33},
      {"essential missing", {{Status::NotInstalled, true}, {Status::UpToDate}}, {1, 0, 1, 0, 2}, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lvkw_test::TempDir tmp;
    const fs::path res = tmp / "res";
    fs::create_directories(res);
    Catalog catalog;
    std::vector<plan::RegSpec> specs;
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      const Want& w = c.rows[i];
      const std::string name = "p" + std::to_string(i) + ".lua";
      const std::string file = "Scripts/" + name;
      auto comp = package("pkg:Lumivester ReaScripts/T/" + name, maker_index(),
                          w.status == Status::Unsupported ? std::vector<model::Release>{}
                                                          : std::vector{release("2.0", {file, file + ".extra"})});
      comp.essential = w.essential;
      // Measured against the online 2.0. Empty means no registry entry of its own, as for
      // Unsupported, NotInstalled, Unknown and Foreign.
      const std::string reg_version = w.status == Status::UpToDate          ? "2.0"
                                      : w.status == Status::UpdateAvailable ? "1.0"
                                      : w.status == Status::NewerThanOnline ? "3.0"
                                                                            : "";
      if (!reg_version.empty()) {
        specs.push_back(reg_spec("Lumivester ReaScripts", "T", name, reg_version, {file, file + ".extra"}));
        write_file(res / file, "x");
        if (!w.missing) write_file(res / (file + ".extra"), "x");
      } else if (w.status == Status::Unknown) {
        // The file exists, but neither a registry entry nor a header tells its version.
        write_file(res / file, "no header");
      } else if (w.status == Status::Foreign) {
        // The entry of another package lists this component's file, which is what makes the
        // component foreign.
        write_file(res / file, "x");
        specs.push_back(reg_spec("Other", "", "owner" + std::to_string(i), "1", {file}));
      }
      catalog.components.push_back(std::move(comp));
    }
    register_entries(res, specs);
    const auto o = overview(catalog, install_at(res), {}, false);
    ASSERT_EQ(o.components.size(), c.rows.size());
    for (std::size_t i = 0; i < c.rows.size(); ++i) EXPECT_EQ(o.components[i].status, c.rows[i].status) << i;
    EXPECT_EQ(model::to_json(o.counts), model::to_json(c.counts));
    EXPECT_EQ(o.health, c.health);
    EXPECT_EQ(o.install.updates, c.counts.updates);
  }
}

// A third-party package gets a row only through its registry entry. on-disk.lua has its file and a
// matching version header, which is enough for the maker_index() scripts above, but here it is
// neither listed nor counted.
TEST(OverviewTest, ThirdPartyPackagesNeedTheirRegistryEntry) {
  lvkw_test::TempDir tmp;
  const fs::path res = tmp / "res";
  Catalog catalog;
  catalog.components = {
      package("pkg:Third Party/Cat/registered.lua", third_party_index(), {release("1.0", {"Scripts/TP/registered.lua"})}),
      package("pkg:Third Party/Cat/on-disk.lua", third_party_index(), {release("1.0", {"Scripts/TP/on-disk.lua"})}),
      package("pkg:Third Party/Cat/nothing.lua", third_party_index(), {release("1.0", {"Scripts/TP/nothing.lua"})}),
  };
  write_file(res / "Scripts/TP/registered.lua", "x");
  write_file(res / "Scripts/TP/on-disk.lua", "-- @version 1.0\n");
  // The file holds no version header, so 0.5 comes from this entry, and against the online 1.0 it
  // makes an update.
  register_entries(res, {reg_spec("Third Party", "Cat", "registered.lua", "0.5", {"Scripts/TP/registered.lua"})});

  const auto o = overview(catalog, install_at(res), {}, false);
  ASSERT_EQ(o.components.size(), 1u);
  EXPECT_EQ(o.components[0].id, "pkg:Third Party/Cat/registered.lua");
  EXPECT_EQ(o.components[0].status, Status::UpdateAvailable);
  EXPECT_TRUE(o.components[0].third_party);
  EXPECT_EQ(util::json::compact(model::to_json(o.counts)),
            R"({"upToDate":0,"updates":1,"notInstalled":0,"unknown":0,"total":1})");
}

TEST(OverviewTest, ReaperRowAndInstallView) {
  lvkw_test::TempDir tmp;
  // The installed version is taken from this text without its leading v, so "v7.28" matches the
  // online "7.28".
  auto reaper = lvkw_test::make_fake_reaper(tmp / "REAPER", {.portable = true, .whatsnew = "v7.28\n"});
  Catalog catalog;
  catalog.components = {
      package("reaper", model::ReaperPage{}, {release("7.28", {""})}, ComponentKind::Reaper),
      package("pkg:Lumivester ReaScripts/T/a.lua", maker_index(), {release("1.0", {"Scripts/a.lua"})}),
  };
  const auto install = install_at(reaper.resource_dir, reaper.program_dir);
  const auto o = overview(catalog, install, {}, false);
  EXPECT_EQ(o.reaper.installed, "7.28");
  EXPECT_EQ(o.reaper.status, Status::UpToDate);
  EXPECT_EQ(o.install.reaper_version, "7.28");
  ASSERT_EQ(o.components.size(), 1u);  // "reaper" is not among the component rows
  EXPECT_EQ(o.health, 100u);
  EXPECT_EQ(util::json::compact(model::to_json(o.install)),
            R"({"id":"standard","label":"REAPER","kind":"standard","platform":"linux-x86-64","programDir":")" +
                reaper.program_dir.string() + R"(","resourceDir":")" + reaper.resource_dir.string() +
                R"(","missing":false,"running":false,"reaperVersion":"7.28","updates":0})");

  // Started only now, because the overview above expects running to be false; it must live until
  // the checks below are done.
  lvkw_test::RunningReaper proc(reaper.program_dir);
  (void)detect::process_exes(0);  // views reuse a recent process list: refresh it
  EXPECT_TRUE(install_view(install, 4).running);
  EXPECT_EQ(install_view(install, 4).updates, 4u);
  // Without a program folder the same resource folder is not linked to the process, although that
  // is still running.
  EXPECT_FALSE(install_view(install_at(reaper.resource_dir), 0).running);
}

TEST(OverviewTest, DeletedResourceFolderShowsAsMissing) {
  lvkw_test::TempDir tmp;
  Catalog catalog;
  catalog.components = {package("ext:x.ext", reateam_index(), {release("1.0", {"UserPlugins/x.so"})}, ComponentKind::Extension)};
  // The folder "gone" is never created; the overview must still answer, with the extension as not
  // installed.
  const auto o = overview(catalog, install_at(tmp / "gone"), {}, false);
  EXPECT_TRUE(o.install.missing);
  EXPECT_EQ(o.install.program_dir, std::nullopt);
  ASSERT_EQ(o.components.size(), 1u);
  EXPECT_EQ(o.components[0].status, Status::NotInstalled);
  EXPECT_EQ(o.health, 100u);
}

// A FIFO where a script should be must not make the overview wait for a writer.
TEST(OverviewTest, FifoNamedLikeAScriptDoesNotHang) {
  lvkw_test::TempDir tmp;
  const fs::path res = tmp / "res";
  fs::create_directories(res / "Scripts");
  ASSERT_EQ(::mkfifo((res / "Scripts/pipe.lua").c_str(), 0600), 0);
  Catalog catalog;
  catalog.components = {package("pkg:Lumivester ReaScripts/T/pipe.lua", maker_index(), {release("1.0", {"Scripts/pipe.lua"})})};
  const auto install = install_at(res);
  // Runs on its own thread so that the wait can be limited: opening a FIFO for reading normally
  // blocks until a writer opens it.
  auto done = std::async(std::launch::async, [&] { return overview(catalog, install, {}, false); });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const auto o = done.get();
  ASSERT_EQ(o.components.size(), 1u);
  // Something exists under the script's name, but it yields no version, so the installed version
  // is "?".
  EXPECT_EQ(o.components[0].status, Status::Unknown);
  EXPECT_EQ(o.components[0].installed, "?");
}

}  // namespace
}  // namespace lvkw_core::catalog
