/*
 * Checks what Plan::finalize derives from a list of steps, and how single steps are read from and
 * written to JSON. The plan tests fill in steps, call finalize, and look at the new step order,
 * the host list, the download total and the warnings. The step tests go from value to text and
 * back, then feed hand-written objects to Step::from_json to pin which are accepted and how the
 * others are refused.
 */
#include "core/plan/plan.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "tests/support/plan_steps.hpp"

namespace lvkw_core::plan {
namespace {

using util::json::compact;
using util::json::parse;

// The checksum stays absent and the stage is the same for all, so tests tell downloads apart by
// address. Without a size hint a download adds nothing to the plan's total.
Download download(std::string url, std::optional<std::uint64_t> size = std::nullopt) {
  return Download{std::move(url), std::nullopt, "s", size};
}

// Reduces a plan to its step kinds in order. Two steps of one kind look the same here, so tests
// that care also look at a field.
std::vector<std::string> ops(const Plan& p) {
  std::vector<std::string> out;
  for (const Step& s : p.steps) out.emplace_back(s.op());
  return out;
}

// Downloads and extractions move ahead of the steps that change the installation, and both groups
// keep their inner order. Steps a, X, y, b, Z therefore become X, y, Z, a, b.
TEST(PlanTest, FinalizeMovesStagingStepsFirstKeepingOrder) {
  Plan p("standard", "t");
  p.steps = {PlaceFile{"a", "A", ""}, download("https://x/X"), Extract{"y", "Y"}, PlaceFile{"b", "B", ""},
             download("https://x/Z")};
  p.finalize();
  EXPECT_EQ(ops(p), (std::vector<std::string>{"download", "extract", "download", "place_file", "place_file"}));
  EXPECT_EQ(p.steps[0].as<Download>()->url, "https://x/X");
  EXPECT_EQ(p.steps[2].as<Download>()->url, "https://x/Z");
  EXPECT_EQ(p.steps[3].as<PlaceFile>()->target, "A");
}

// Hosts are lowercased, stripped of the port, listed once and sorted; the bracket of the IPv6
// address sorts before letters. Text that is no URL gives no host, but its size still counts: 10 +
// 32 = 42.
TEST(PlanTest, FinalizeHostsAndSize) {
  Plan p("standard", "t");
  p.steps = {download("https://Z.example:8443/a", 10),  download("https://GitHub.com/x"),
             download("not a url", 32),                  download("https://github.com/y"),
             download("https://[::1]/z"),                RemoveFile{"x"}};
  // A stale total: finalize has to replace it, not add to it.
  p.download_bytes = 999;
  p.finalize();
  EXPECT_EQ(p.hosts, (std::vector<std::string>{"[::1]", "github.com", "z.example"}));
  EXPECT_EQ(p.download_bytes, 42u);

  Plan none("standard", "t");
  none.steps = {RemoveFile{"x"}};
  none.finalize();
  EXPECT_TRUE(none.hosts.empty());
  EXPECT_EQ(none.download_bytes, 0u);
}

// The total stops at the largest 64-bit value instead of wrapping. Two sizes of 2^63 would wrap to
// 0 in plain unsigned addition, which would show a huge download as none. The first row reaches
// the limit exactly, without passing it.
TEST(PlanTest, FinalizeSaturatesTheSizeAndListsAnEmptyHost) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::vector<Step> steps;
    std::vector<std::string> hosts;
    std::uint64_t bytes;
  };
  const std::vector<Case> cases = {
      {{download("https://a/x", kMax - 1), download("https://a/y", 1)}, {"a"}, kMax},
      {{download("https://a/x", kMax), download("https://a/y", 5), download("https://a/z", kMax)}, {"a"}, kMax},
      {{download("https://a/x", 1ull << 63), download("https://a/y", 1ull << 63)}, {"a"}, kMax},
      // The empty host sorts first; an address without any host still adds none.
      {{download("https://b/x", 1), download("file:///tmp/x.zip", 2), download("mailto:x@y", 3)}, {"", "b"}, 6},
      {{download("file:///a"), download("FILE:///b")}, {""}, 0},
  };
  // Each case gets a fresh plan, so no total or host carries over from the row before.
  for (const Case& c : cases) {
    Plan p("standard", "t");
    p.steps = c.steps;
    p.finalize();
    EXPECT_EQ(p.hosts, c.hosts);
    EXPECT_EQ(p.download_bytes, c.bytes);
  }
}

// Callers may finalize more than once, so the derived warning must not pile up: one for two
// irreversible installer steps, and still one after a second call.
TEST(PlanTest, NotReversibleWarningOnceAndIdempotent) {
  const RunReaperInstaller irreversible{"r.tar.xz", false, "/opt/REAPER", false};
  const RunReaperInstaller reversible{"r.tar.xz", false, "/opt/REAPER", true};

  Plan ok("standard", "t");
  ok.steps = {reversible};
  ok.finalize();
  EXPECT_TRUE(ok.warnings.empty());

  Plan two("standard", "t");
  two.steps = {irreversible, download("https://a/b"), irreversible};
  two.finalize();
  ASSERT_EQ(two.warnings.size(), 1u);
  EXPECT_EQ(two.warnings[0], (Warning{WarningKind::NotReversible, "reaper", std::string(kNotReversibleMessage)}));
  // Copied before the second call to show that steps already in order are left as they are.
  const auto steps = two.steps;
  two.finalize();
  EXPECT_EQ(two.warnings.size(), 1u);
  EXPECT_EQ(two.steps, steps);

  Plan already("standard", "t");
  already.steps = {irreversible};
  // The existing warning has no subject and other words, yet none is added: a warning of the same
  // kind is enough.
  already.warnings = {Warning{WarningKind::NotReversible, std::nullopt, "other words"}};
  already.finalize();
  EXPECT_EQ(already.warnings.size(), 1u);

  Plan remote("standard", "Add X to ReaPack");
  // The address of a ReaPack remote is not a download, so it adds neither a host nor bytes.
  remote.steps = {ReapackRemote{"X", "https://x/index.xml"}};
  remote.finalize();
  EXPECT_EQ(remote.steps.size(), 1u);
  EXPECT_TRUE(remote.hosts.empty() && remote.warnings.empty() && remote.download_bytes == 0);
}

// Two steps are added to the common set to cover absent optionals and an empty file list.
TEST(StepTest, EveryKindRoundTrips) {
  std::vector<Step> steps = lvkw_test::one_step_of_each_kind();
  steps.push_back(download("https://a/c"));
  steps.push_back(StateRecord{"reaper", "7.0", {}});
  for (const Step& s : steps) {
    const std::string text = to_pretty(s, 4);
    const auto back = Step::from_json(*parse(text));
    ASSERT_TRUE(back.has_value()) << text << ": " << back.error().message();
    EXPECT_EQ(*back, s) << text;
    // rfind with position 0 can only match at the start, so this requires `op` to be the first
    // member written.
    EXPECT_EQ(compact(to_json(s)).rfind(std::string(R"({"op":")") + std::string(s.op()) + "\"", 0), 0u);
  }
  EXPECT_EQ(compact(to_json(download("https://a/c"))),
            R"({"op":"download","url":"https://a/c","sha256":null,"stage":"s","size_hint":null})");
}

// Key order is free and unknown members are skipped, but required members must be present: an
// empty `sha256` reads for place_file, a missing one does not. Section ids have to fit 32 unsigned
// bits, so -1 and 4294967296 (2^32, one past the largest) are both refused.
TEST(StepTest, ReaderRules) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  const Case cases[] = {
      {R"({"url":"u","stage":"s","op":"download"})", ""},
      {R"({"op":"remove_file","target":"t","extra":[1]})", ""},
      {R"({"op":"place_file","stage":"s","target":"t","sha256":""})", ""},
      {R"({"op":"kb_script_add","section_id":32060,"script":"a","command_id":"c"})", ""},
      {R"({"op":"state_record","component_id":"c","version":"1","files":[]})", ""},
      {R"({"op":"Download","url":"u","stage":"s"})",
       "unknown variant `Download`, expected one of `download`, `extract`, `run_reaper_installer`, "
       "`backup_program_dir`, `place_file`, `remove_file`, `ini_set`, `kb_script_add`, `kb_script_remove`, "
       "`registry_upsert`, `registry_remove`, `reapack_remote`, `state_record`, `state_remove`"},
      {R"({"target":"t"})", "missing field `op`"},
      {R"({"op":"remove_file","op":"remove_file","target":"t"})", "duplicate field `op`"},
      {R"({"op":"place_file","stage":"s","target":"t"})", "missing field `sha256`"},
      {R"({"op":"run_reaper_installer","stage":"s","portable":false,"target_dir":"d"})", "missing field `reversible`"},
      {R"({"op":"kb_script_remove","section_id":-1,"script":"a"})", "invalid value: integer `-1`, expected u32"},
      {R"({"op":"kb_script_remove","section_id":4294967296,"script":"a"})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"op":"state_record","component_id":"c","version":"1","files":[["a"]]})",
       "invalid length 1, expected a tuple of size 2"},
      {R"({"op":"run_reaper_installer","stage":"s","portable":"yes","target_dir":"d","reversible":true})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"(["download"])", "invalid type: sequence, expected a map"},
  };
  for (const auto& c : cases) {
    const auto r = Step::from_json(*parse(c.text));
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << c.text << ": " << r.error().message();
    } else {
      // Stops here on an unexpected success, because the next line takes the error out of the
      // result.
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error().message(), c.error) << c.text;
    }
  }
  // A download written without its optional members equals one written with nulls.
  EXPECT_EQ(*Step::from_json(*parse(R"({"op":"download","url":"u","stage":"s"})")),
            *Step::from_json(*parse(R"({"op":"download","url":"u","sha256":null,"stage":"s","size_hint":null})")));
}

TEST(WarningTest, KindTexts) {
  EXPECT_EQ(util::json::enum_text(WarningKind::NotReversible), "not_reversible");
  EXPECT_EQ(util::json::enum_text(WarningKind::WorkspaceSkipped), "workspace_skipped");
  // A warning without a subject and one with an empty subject are different values.
  EXPECT_NE((Warning{WarningKind::PinnedSkipped, std::nullopt, "m"}),
            (Warning{WarningKind::PinnedSkipped, "", "m"}));
}

}  // namespace
}  // namespace lvkw_core::plan
