// The dependency walk, seen through build: the plan's components are the
// walk's items, its first warnings the walk's.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/planner/planner.hpp"
#include "tests/support/components.hpp"
#include "tests/support/plan_input.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_core::planner {
namespace {

using model::Status;

// The empty initializers let a case name only the fields it needs. Designated initializers must
// follow the order of declaration, so a new field has to be placed with the existing cases in
// mind.
struct WalkCase {
  std::string name{};
  std::vector<std::pair<std::string, std::vector<std::string>>> catalog{};  // id and what it requires
  // A component without a row counts as not installed.
  std::vector<std::pair<std::string, Status>> rows{};
  std::vector<std::vector<std::string>> groups{};
  std::vector<std::string> skip{};
  std::vector<std::string> ids{};
  // In the order of the plan, where a requirement stands before the component that needs it.
  std::vector<std::string> items{};
  std::vector<std::string> warnings{};
  std::string error{};  // empty: the plan is made
  Action action = Action::Install;
};

// The parent appears by display name and the requirement by id: added("A", "B") gives
// "added_dependency B: A name requires B, ...".
std::string added(std::string_view parent, std::string_view r) {
  return fmt::format("added_dependency {}: {} name requires {}, which is not installed and was added to the plan", r,
                     parent, r);
}

// Refusals follow the order of the walk: with ids B and A, B's unknown requirement Y is met before
// A's X. A requirement unknown to the catalog is refused even if it is on the skip list, but
// passes if a row shows it installed.
TEST(WalkTest, Table) {
  // In the group case A requires B, whose group is B, C, B, D. B comes first, then C preceded by
  // its own requirement E, then D although it is up to date, and finally A. The repeated B is
  // listed once. Only B and E are reported, since C and D come in as group members and not as
  // requirements. An Unknown status also counts as installed, which is why D is left out of the
  // case with C and D required by B.
  const std::vector<WalkCase> cases = {
      {.name = "a missing requirement comes first",
       .catalog = {{"A", {"B"}}, {"B", {}}},
       .ids = {"A"},
       .items = {"B", "A"},
       .warnings = {added("A", "B")}},
      {.name = "requirements of an added requirement follow the same rules",
       .catalog = {{"A", {"B"}}, {"B", {"C", "D"}}, {"C", {}}, {"D", {}}},
       .rows = {{"D", Status::Unknown}},
       .ids = {"A"},
       .items = {"C", "B", "A"},
       .warnings = {added("A", "B"), added("B", "C")}},
      {.name = "an installed requirement is neither updated nor reported",
       .catalog = {{"A", {"B"}}, {"B", {}}},
       .rows = {{"B", Status::UpdateAvailable}},
       .ids = {"A"},
       .items = {"A"}},
      {.name = "a cycle ends at the visited component",
       .catalog = {{"A", {"B"}}, {"B", {"A"}}},
       .ids = {"A"},
       .items = {"B", "A"},
       .warnings = {added("A", "B")}},
      {.name = "a self-requirement is ignored", .catalog = {{"A", {"A"}}}, .ids = {"A"}, .items = {"A"}},
      {.name = "a requested requirement is walked without a warning",
       .catalog = {{"A", {"B"}}, {"B", {}}},
       .ids = {"A", "B"},
       .items = {"B", "A"}},
      {.name = "a skipped requirement is reported once",
       .catalog = {{"A", {"B"}}, {"B", {}}, {"C", {"B"}}},
       .skip = {"B"},
       .ids = {"A", "C"},
       .items = {"A", "C"},
       .warnings = {"requires_skipped B: A name is installed without B name; it may fail to load."}},
      {.name = "a requirement brings its whole product group, installed members too",
       .catalog = {{"A", {"B"}}, {"B", {}}, {"C", {"E"}}, {"D", {}}, {"E", {}}},
       .rows = {{"D", Status::UpToDate}},
       .groups = {{"B", "C", "B", "D"}},
       .ids = {"A"},
       .items = {"B", "E", "C", "D", "A"},
       .warnings = {added("A", "B"), added("C", "E")}},
      {.name = "an unknown requirement is refused",
       .catalog = {{"A", {"X"}}},
       .ids = {"A"},
       .error = "unknown component: X"},
      {.name = "an unknown requirement is refused even when skipped",
       .catalog = {{"A", {"X"}}},
       .skip = {"X"},
       .ids = {"A"},
       .error = "unknown component: X"},
      {.name = "an unknown requirement that is installed is passed over",
       .catalog = {{"A", {"X"}}},
       .rows = {{"X", Status::UpToDate}},
       .ids = {"A"},
       .items = {"A"}},
      {.name = "an unknown member of the requirement's group is refused",
       .catalog = {{"A", {"B"}}, {"B", {}}},
       .groups = {{"B", "Z"}},
       .ids = {"A"},
       .error = "unknown component: Z"},
      {.name = "the first offending requirement decides",
       .catalog = {{"A", {"X"}}, {"B", {"Y"}}},
       .ids = {"B", "A"},
       .error = "unknown component: Y"},
      {.name = "a removal lists the component alone",
       .catalog = {{"A", {"B"}}, {"B", {}}},
       .ids = {"A"},
       .items = {"A"},
       .action = Action::Remove},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    lvkw_test::TempDir dir;
    lvkw_test::PlanInputBuilder b(dir.path());
    // The trailing underscore in requires_ is needed because requires is a keyword since C++20.
    for (const auto& [id, requires_] : c.catalog) {
      auto& component = b.package(id, lvkw_test::third_party_index("Idx"), {lvkw_test::release("1.0", {"Data/" + id})});
      // Makes name and id differ, so the expected warnings show which of the two each message
      // uses.
      component.name = id + " name";
      component.requires_ = requires_;
    }
    for (const auto& [id, status] : c.rows) b.row(id, status, "1.0");
    // The group takes its first member as id and keeps the list as written, repeats included, so
    // removing them is left to the walk.
    for (const auto& members : c.groups) b.groups.push_back({.id = members.front(), .title = {}, .category = {}, .members = members});
    b.skip_requires = c.skip;

    const auto plan = build(b.input(), c.action, c.ids);
    // A case with an error ends here: its items and warnings are not compared, and the absent plan
    // is not dereferenced.
    if (!c.error.empty()) {
      ASSERT_FALSE(plan);
      EXPECT_EQ(plan.error(), Error::other(c.error));
      continue;
    }
    // A failed ASSERT leaves the whole test, so later cases do not run; the trace above names the
    // case that stopped it.
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->components, c.items);
    EXPECT_EQ(lvkw_test::warning_lines(plan->warnings), c.warnings);
  }
}

// Items added as requirements are planned as such: a repair of a requested
// component whose version matches writes no registry entry, its added
// requirement does.
TEST(WalkTest, AddedRequirementsArePlannedAsDependencies) {
  lvkw_test::TempDir dir;
  lvkw_test::PlanInputBuilder b(dir.path());
  b.package("A", lvkw_test::third_party_index("Idx"), {lvkw_test::release("1.0", {"Data/A"})}).requires_ = {"B"};
  b.package("B", lvkw_test::third_party_index("Idx"), {lvkw_test::release("1.0", {"Data/B"})});
  // The installed version equals the release, the condition under which repairing A leaves the
  // registry alone.
  b.row("A", Status::UpToDate, "1.0");
  b.row("B", Status::NotInstalled);
  // Only A is requested; B has to come in through the walk to be treated as a dependency.
  const auto plan = build(b.input(), Action::Repair, std::vector<std::string>{"A"});
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_EQ(plan->components, (std::vector<std::string>{"B", "A"}));
  std::vector<std::string> upserted;
  // Gathers the package of each registry write in step order. An entry for A would show that
  // requested and added components are no longer told apart.
  for (const auto& s : plan->steps) {
    if (const auto* u = s.as<plan::RegistryUpsert>()) upserted.push_back(u->entry.package);
  }
  EXPECT_EQ(upserted, std::vector<std::string>{"B"});
}

}  // namespace
}  // namespace lvkw_core::planner
