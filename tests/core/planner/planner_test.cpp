/*
 * Checks the small pieces that planning is built from: reading an Action from JSON, the refusal to
 * remove REAPER, the helpers that keep lists and warnings free of repeats, and the comparison of
 * an installed version with a given one. Most tests run a table of cases in a loop and print the
 * failing input. No full plan is built here.
 */
#include "core/planner/planner.hpp"

#include <gtest/gtest.h>

#include "tests/support/components.hpp"
#include "tests/support/plan_input.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_core::planner {
namespace {

using model::ComponentKind;
using model::Status;
using plan::Warning;
using plan::WarningKind;

// A case without an action must fail to parse. Its error text is compared only when one is given,
// so an empty error means that any message will do.
TEST(ActionTest, ReadsTheNameOrTheObjectForm) {
  struct Case {
    std::string_view json;
    std::optional<Action> action;
    std::string_view error;
  };
  // Names are case-sensitive. The object form takes exactly one key, and its value must be null.
  const Case cases[] = {
      {R"("install")", Action::Install, ""},
      {R"("repair")", Action::Repair, ""},
      {R"({"remove": null})", Action::Remove, ""},
      {R"("Install")", std::nullopt,
       "unknown variant `Install`, expected one of `install`, `update`, `remove`, `reinstall`, `repair`"},
      {R"(3)", std::nullopt, ""},
      {R"({"remove": 1})", std::nullopt, ""},
      {R"({"remove": null, "update": null})", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    const auto read = util::json::read<Action>(c.json);
    if (c.action) {
      ASSERT_TRUE(read) << c.json << ": " << read.error().message();
      EXPECT_EQ(*read, *c.action) << c.json;
    } else {
      ASSERT_FALSE(read) << c.json;
      if (!c.error.empty()) {
        EXPECT_EQ(read.error().message(), c.error);
      }
    }
  }
  EXPECT_EQ(title_verb(Action::Install), "Install");
  EXPECT_EQ(title_verb(Action::Reinstall), "Reinstall");
  EXPECT_EQ(title_verb(Action::Repair), "Repair");
}

// REAPER is recognized in two ways: by the id "reaper", which this catalog does not contain, and
// by the component kind, as with "daw". Other actions on it pass, and so does removing an id the
// catalog does not know.
TEST(SmallOperationsTest, RefusesToRemoveReaper) {
  lvkw_test::TempDir dir;
  lvkw_test::PlanInputBuilder b(dir.path());
  b.package("daw", model::ReaperPage{}, {}, ComponentKind::Reaper);
  b.package("pkg:R/C/a.lua", lvkw_test::third_party_index("R"), {});
  const PlanInput input = b.input();
  struct Case {
    Action action;
    std::string_view id;
    bool refused;
  };
  const Case cases[] = {
      {Action::Remove, "reaper", true},  {Action::Remove, "daw", true},   {Action::Remove, "pkg:R/C/a.lua", false},
      {Action::Install, "reaper", false}, {Action::Repair, "daw", false}, {Action::Remove, "unknown", false},
  };
  for (const Case& c : cases) {
    const auto r = reject_reaper_remove(input, c.action, c.id);
    EXPECT_EQ(!r, c.refused) << c.id;
    if (!r) {
      EXPECT_EQ(r.error(), Error::unsupported("use the official uninstaller"));
    }
  }
}

TEST(SmallOperationsTest, KeepsListsFreeOfRepeats) {
  std::vector<std::string> list{"a"};
  push_unique(list, "b");
  push_unique(list, "a");
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));

  // The first occurrence keeps its place, so b stays ahead of a.
  const std::vector<std::string> ids{"b", "a", "b", "c", "a"};
  EXPECT_EQ(dedupe(ids), (std::vector<std::string>{"b", "a", "c"}));

  plan::Plan plan("standard", "");
  // Two warnings are the same only if kind, component and message all match. Of the five pushed,
  // just the second repeats, which leaves four.
  const Warning w{WarningKind::ActionsPending, "x", "m"};
  push_warning(plan, w);
  push_warning(plan, w);
  push_warning(plan, {WarningKind::ActionsPending, std::nullopt, "m"});
  push_warning(plan, {WarningKind::ForeignOwner, "x", "m"});
  push_warning(plan, {WarningKind::ActionsPending, "x", "n"});
  EXPECT_EQ(plan.warnings.size(), 4u);
}

TEST(SmallOperationsTest, ComparesInstalledVersionsInVersionOrder) {
  std::vector<model::ComponentRow> rows(4);
  rows[0].id = "a";
  rows[0].installed = "1.0";
  rows[1].id = "a";
  rows[1].installed = "2.0";  // only the first row of an id counts
  rows[2].id = "q";
  rows[2].installed = "?";
  rows[3].id = "e";
  rows[3].installed = "";
  struct Case {
    std::string_view id, version;
    bool equal;
  };
  // Trailing zeros and a leading v make no difference. An installed "?" or empty version equals
  // nothing, not even the same text, and an id without a row is never equal.
  const Case cases[] = {
      {"a", "1.0.0", true}, {"a", "v1.0", true}, {"a", "2.0", false},  {"q", "?", false},
      {"e", "", false},     {"none", "1.0", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(versions_equal(rows, c.id, version::Version::parse(c.version)), c.equal) << c.id << " " << c.version;
  }
  // A row without any installed version.
  rows[0].installed.reset();
  // A missing version must not pass for an empty one, and the second row of the same id, still at
  // 2.0, must not step in.
  EXPECT_FALSE(versions_equal(rows, "a", version::Version::parse("")));
}

}  // namespace
}  // namespace lvkw_core::planner
