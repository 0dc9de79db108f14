/*
 * Checks the JSON that describes a plan to the user. step_view() turns one step into its op,
 * label, detail, host and bytes; plan_view() collects these and adds the hosts, the download size,
 * the warnings and a single blocked reason. The reasons have a fixed order: missing installation,
 * running REAPER, offline mode, unapproved hosts. Offline mode and approvals are not arguments of
 * plan_view(), so the tests set them beforehand through the store and the process-wide host list.
 */
#include "app/plans/plan_view.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/manager/store.hpp"
#include "core/net/policy.hpp"
#include "tests/support/components.hpp"
#include "tests/support/plan_steps.hpp"
#include "tests/support/running_reaper.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_app {
namespace {

namespace fs = std::filesystem;
namespace plan = lvkw_core::plan;
using lvkw_core::util::json::Json;

class PlanViewTest : public testing::Test {
 protected:
  void SetUp() override {
    // Approvals outlive a test because they belong to the process, so they are emptied before and
    // after each one.
    lvkw_core::net::set_approved_hosts({});
    // Without this folder the installation would count as missing, and that reason would displace
    // the others.
    fs::create_directories(install_.resource_dir);
  }
  void TearDown() override { lvkw_core::net::set_approved_hosts({}); }

  // Saves fresh settings in the default store, where plan_view() finds them; fields other than
  // offline go back to their defaults. A failed ASSERT here leaves only this helper, not the
  // calling test, though the test is still marked as failed.
  void set_offline(bool offline) {
    auto store = lvkw_core::manager::Store::open_default();
    ASSERT_TRUE(store);
    lvkw_core::manager::Settings settings;
    settings.offline = offline;
    ASSERT_TRUE(store->set_settings(settings));
  }

  // finalize() runs once the steps are in place, because the view's hosts and download size depend
  // on them and are not set here.
  static plan::Plan plan_of(std::vector<plan::Step> steps) {
    plan::Plan p("standard", "A plan");
    p.steps = std::move(steps);
    p.finalize();
    return p;
  }

  lvkw_test::TempDir tmp_;
  lvkw_core::model::Install install_ = lvkw_test::install_at(tmp_ / "res");
};

// Compares the complete text, so a renamed, added or missing key fails the test, as does null in
// place of an empty value.
TEST_F(PlanViewTest, WholeViewWithSortedKeys) {
  plan::Plan p("p-0123456789ab", "Install Thing");
  p.components = {"pkg:Idx/Cat/thing.lua", "ext:foo.ext"};
  p.steps = {
      plan::Download{"https://files.example/dl/My%20Theme.zip", "ab", "s1", 1234},
      plan::Extract{"s1", "x"},
      plan::PlaceFile{"s1", "Scripts/thing.lua", ""},
      plan::RemoveFile{"Effects/old.jsfx"},
      plan::IniSet{"reaper.ini", "REAPER", "k", "v"},
      plan::StateRecord{"pkg:Idx/Cat/thing.lua", "1.0", {{"Scripts/thing.lua", ""}}},
  };
  // One warning names a component and the other has none, which must come out as null and not as a
  // missing key.
  p.warnings = {{plan::WarningKind::ForeignOwner, "ext:foo.ext", "foo is owned by Other / foo"},
                {plan::WarningKind::NotReversible, std::nullopt, "cannot be undone"}};
  p.finalize();
  // The record's id differs from the plan's: the view shows the plan's.
  const Json view = plan_view("p7", p, install_);
  // The keys are in alphabetical order at each level. The label decodes the last part of the URL,
  // so My%20Theme.zip reads "My Theme.zip", while detail keeps the URL as it was given. The size
  // of the one download, 1234, is also the total.
  EXPECT_EQ(
      view.dump(),
      R"({"blocked":"Downloads from files.example are not approved yet. Approve the host to continue.",)"
      R"("components":["pkg:Idx/Cat/thing.lua","ext:foo.ext"],"downloadBytes":1234,"hosts":["files.example"],)"
      R"("id":"p7","installId":"p-0123456789ab","steps":[)"
      R"({"bytes":1234,"detail":"https://files.example/dl/My%20Theme.zip","host":"files.example",)"
      R"("label":"Download My Theme.zip","op":"download"},)"
      R"({"bytes":null,"detail":null,"host":null,"label":"Extract s1","op":"extract"},)"
      R"({"bytes":null,"detail":"Scripts/thing.lua","host":null,"label":"Install Scripts/thing.lua","op":"place_file"},)"
      R"({"bytes":null,"detail":"Effects/old.jsfx","host":null,"label":"Remove Effects/old.jsfx","op":"remove_file"},)"
      R"({"bytes":null,"detail":"reaper.ini [REAPER] k=v","host":null,"label":"Set reaper.ini k","op":"ini_set"},)"
      R"({"bytes":null,"detail":null,"host":null,"label":"Record pkg:Idx/Cat/thing.lua","op":"state_record"}],)"
      R"("title":"Install Thing","unapprovedHosts":["files.example"],"warnings":[)"
      R"({"componentId":"ext:foo.ext","kind":"foreign_owner","message":"foo is owned by Other / foo"},)"
      R"({"componentId":null,"kind":"not_reversible","message":"cannot be undone"}]})");
}

TEST_F(PlanViewTest, LabelOpAndDetailOfEveryStepKind) {
  struct Case {
    std::string op;
    std::string label;
    // A Json value can tell null from an empty string, and the view uses both.
    Json detail;
  };
  // Matched by position with one_step_of_each_kind(), so a new step kind needs its row at the same
  // index.
  const std::vector<Case> cases = {
      {"download", "Download b", "https://a/b"},
      {"extract", "Extract s1", nullptr},
      {"run_reaper_installer", "Run REAPER installer", "/p"},
      {"backup_program_dir", "Back up REAPER program folder", nullptr},
      {"place_file", "Install Scripts/a.lua", "Scripts/a.lua"},
      {"remove_file", "Remove Effects/x", "Effects/x"},
      {"ini_set", "Set reaper.ini k", "reaper.ini [REAPER] k=v"},
      {"kb_script_add", "Register action a.lua", nullptr},
      {"kb_script_remove", "Unregister action a.lua", nullptr},
      {"registry_upsert", "Register package a.lua", nullptr},
      {"registry_remove", "Unregister package p", nullptr},
      {"reapack_remote", "Add ReaPack repository n", nullptr},
      {"state_record", "Record pkg:x", nullptr},
      {"state_remove", "Forget pkg:x", nullptr},
  };
  const auto steps = lvkw_test::one_step_of_each_kind();
  // Has to be an ASSERT: with differing sizes the loop below could read past the end of cases.
  ASSERT_EQ(steps.size(), cases.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(cases[i].op);
    const Json view = step_view(steps[i]);
    EXPECT_EQ(view["op"], cases[i].op);
    EXPECT_EQ(view["label"], cases[i].label);
    EXPECT_EQ(view["detail"], cases[i].detail);
    if (i == 0) {
      EXPECT_EQ(view["host"], "a");
      EXPECT_EQ(view["bytes"], 5);
    } else {
      EXPECT_EQ(view["host"], nullptr);
      EXPECT_EQ(view["bytes"], nullptr);
    }
  }
}

TEST_F(PlanViewTest, DownloadHostAsTheUrlParserGivesIt) {
  struct Case {
    std::string url;
    Json host;
  };
  const std::vector<Case> cases = {
      {"https://Files.EXAMPLE:443/a.zip", "files.example"},
      {"file:///x", ""},
      {"not a url", nullptr},
      {"https://", nullptr},
      {"https://[::1]/a", "[::1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const Json view = step_view(plan::Download{c.url, std::nullopt, "s", std::nullopt});
    EXPECT_EQ(view["host"], c.host);
    EXPECT_EQ(view["detail"], c.url);
    // These downloads have no known size, which is shown as null and not as 0.
    EXPECT_EQ(view["bytes"], nullptr);
  }
}

// With nothing to download the lists are empty arrays and the total is the number 0, so a reader
// of the view need not handle null there.
TEST_F(PlanViewTest, NoDownloadsMeansNoHostsNoBytesNotBlocked) {
  const Json view = plan_view("p1", plan_of({plan::RemoveFile{"Effects/x"}}), install_);
  EXPECT_EQ(view["hosts"], Json::array());
  EXPECT_EQ(view["unapprovedHosts"], Json::array());
  EXPECT_EQ(view["downloadBytes"], 0);
  EXPECT_EQ(view["blocked"], nullptr);
}

// Walks through the reasons that depend on settings and approvals. Offline mode stops a plan with
// a download or an extract but not one that only removes files or sets ini values, and it is
// reported ahead of unapproved hosts.
TEST_F(PlanViewTest, BlockedReasons) {
  const plan::Step download = plan::Download{"https://zeta.example/a.zip", std::nullopt, "s1", std::nullopt};
  const plan::Step other_download = plan::Download{"https://alpha.example/b.zip", std::nullopt, "s2", std::nullopt};
  const plan::Step extract = plan::Extract{"s0", "x"};
  const plan::Step remove = plan::RemoveFile{"Effects/x"};
  const plan::Step ini = plan::IniSet{"reaper.ini", "REAPER", "k", "v"};
  struct Case {
    std::string name;
    bool offline;
    std::vector<plan::Step> steps;
    std::vector<std::string> approved;
    Json blocked;
    Json unapproved;
  };
  // Even when offline mode is the reason given, unapprovedHosts is still filled in. The zeta
  // download is added first, yet alpha.example is listed first, so hosts are sorted. Approving
  // "Zeta.example" covers zeta.example, so case does not matter.
  const std::vector<Case> cases = {
      {"offline, file changes only", true, {remove, ini}, {}, nullptr, Json::array()},
      {"offline with an extract", true, {extract, remove}, {}, "Offline mode is on.", Json::array()},
      {"offline before hosts", true, {download}, {}, "Offline mode is on.", Json::array({"zeta.example"})},
      {"two hosts in hosts order",
       false,
       {download, other_download},
       {},
       "Downloads from alpha.example, zeta.example are not approved yet. Approve the host to continue.",
       Json::array({"alpha.example", "zeta.example"})},
      {"one of two approved",
       false,
       {download, other_download},
       {"Zeta.example"},
       "Downloads from alpha.example are not approved yet. Approve the host to continue.",
       Json::array({"alpha.example"})},
      {"all approved", false, {download}, {"zeta.example"}, nullptr, Json::array()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both the settings and the approvals carry over from one round to the next, so each case sets
    // both.
    set_offline(c.offline);
    lvkw_core::net::set_approved_hosts(c.approved);
    const Json view = plan_view("p1", plan_of(c.steps), install_);
    EXPECT_EQ(view["blocked"], c.blocked);
    EXPECT_EQ(view["unapprovedHosts"], c.unapproved);
  }
}

// Uses an extract because that step is blocked when offline; a null reason therefore shows that
// the broken settings file was taken as offline being off, and not that the step never needed the
// check.
TEST_F(PlanViewTest, UnreadableSettingsCountAsNotOffline) {
  auto store = lvkw_core::manager::Store::open_default();
  ASSERT_TRUE(store);
  tmp_.write(store->dir() / "settings.json", "{not json");
  const Json view = plan_view("p1", plan_of({plan::Extract{"s0", "x"}}), install_);
  EXPECT_EQ(view["blocked"], nullptr);
}

// Three reasons apply at once here: REAPER is running, offline mode is on and zeta.example is not
// approved. Only the first is reported, but the host is still listed.
TEST_F(PlanViewTest, RunningReaperComesFirstAndOnlyWithAProgramFolder) {
  set_offline(true);
  const fs::path program = tmp_ / "opt/REAPER";
  fs::create_directories(program);
  // Has to stay alive until the views are built, since the process must be running when
  // plan_view() looks for it.
  lvkw_test::RunningReaper reaper(program);
  const auto p = plan_of({plan::Download{"https://zeta.example/a.zip", std::nullopt, "s1", std::nullopt}});

  const Json running = plan_view("p1", p, lvkw_test::install_at(tmp_ / "res", program));
  EXPECT_EQ(running["blocked"], fmt::format("REAPER is running (pid {}). Close it first.", reaper.pid()));
  EXPECT_EQ(running["unapprovedHosts"], Json::array({"zeta.example"}));

  // The same process, but the record names no program folder.
  const Json without = plan_view("p1", p, install_);
  EXPECT_EQ(without["blocked"], "Offline mode is on.");
}

// A missing installation blocks before a REAPER running from its program
// folder; a new installation's folder is made by its run, so it is not
// missing.
TEST_F(PlanViewTest, AMissingInstallationIsBlockedFirstUnlessThePlanSetsItUp) {
  const fs::path program = tmp_ / "opt/REAPER";
  fs::create_directories(program);
  lvkw_test::RunningReaper reaper(program);
  // This resource folder is not created, unlike that of install_, while the program folder exists
  // and has a REAPER running from it. Both reasons therefore apply, and the order decides.
  auto gone = lvkw_test::install_at(tmp_ / "drive/REAPER", program);
  gone.label = "Laptop";
  const auto p = plan_of({plan::Download{"https://zeta.example/a.zip", std::nullopt, "s1", std::nullopt}});

  const Json view = plan_view("p1", p, gone);
  // The message uses the label and the full resource path, so the user can tell which folder to
  // bring back.
  EXPECT_EQ(view["blocked"], fmt::format("The folder of Laptop is not reachable ({}). Plans are blocked until it is "
                                         "found.",
                                         (tmp_ / "drive/REAPER").string()));
  EXPECT_EQ(view["unapprovedHosts"], Json::array({"zeta.example"}));
  // The last argument marks a new installation. It drops only the missing-folder reason, so the
  // next one in order, the running REAPER, comes up.
  EXPECT_EQ(plan_view("p1", p, gone, true)["blocked"],
            fmt::format("REAPER is running (pid {}). Close it first.", reaper.pid()));
}

// The empty host is treated like any unapproved name: it is listed, it blocks the plan, and it
// leaves two spaces in the message where the name would stand.
TEST_F(PlanViewTest, ADownloadWithoutAHostListsTheEmptyHost) {
  const Json view = plan_view("p1", plan_of({plan::Download{"file:///x", std::nullopt, "s1", std::nullopt}}), install_);
  EXPECT_EQ(view["hosts"], Json::array({""}));
  EXPECT_EQ(view["unapprovedHosts"], Json::array({""}));
  EXPECT_EQ(view["steps"][0]["host"], "");
  EXPECT_EQ(view["blocked"], "Downloads from  are not approved yet. Approve the host to continue.");
}

}  // namespace
}  // namespace lvkw_app
