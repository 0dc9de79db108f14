#include "core/exec/label.hpp"

#include <gtest/gtest.h>

#include "tests/support/plan_steps.hpp"

namespace lvkw_core::exec {
namespace {

using namespace plan;

TEST(LabelTest, EveryKind) {
  const std::vector<std::string> expected = {
      "Download ",  // filled in below from the step's url
      "Extract ",
      "Run REAPER installer",
      "Back up REAPER program folder",
      "Install ",
      "Remove ",
      "Set ",
      "Register action ",
      "Unregister action ",
      "Register package ",
      "Unregister package ",
      "Add ReaPack repository ",
      "Record ",
      "Forget ",
  };
  const auto steps = lvkw_test::one_step_of_each_kind();
  ASSERT_EQ(steps.size(), expected.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(steps[i].op());
    EXPECT_TRUE(label(steps[i]).starts_with(expected[i])) << label(steps[i]);
  }

  struct Case {
    Step step;
    std::string label;
  };
  const std::vector<Case> cases = {
      {Extract{.stage = "pack.zip", .into = "pack"}, "Extract pack.zip"},
      {PlaceFile{.stage = "s1", .target = "Scripts/a b.lua", .sha256 = ""}, "Install Scripts/a b.lua"},
      {RemoveFile{.target = "Effects/x.jsfx"}, "Remove Effects/x.jsfx"},
      {IniSet{.file = "reaper.ini", .section = "REAPER", .key = "splashimage", .value = "x"},
       "Set reaper.ini splashimage"},
      {KbScriptAdd{.section_id = 0, .script = "Scripts/a.lua", .command_id = "_RS1"},
       "Register action Scripts/a.lua"},
      {KbScriptRemove{.section_id = 0, .script = "Scripts/a.lua"}, "Unregister action Scripts/a.lua"},
      {RegistryRemove{.remote = "R", .category = "C", .package = "p.lua"}, "Unregister package p.lua"},
      {ReapackRemote{.name = "ReaTeam", .url = "https://x/index.xml"}, "Add ReaPack repository ReaTeam"},
      {StateRecord{.component_id = "ext:sws", .version = "1", .files = {}}, "Record ext:sws"},
      {StateRemove{.component_id = "ext:sws"}, "Forget ext:sws"},
  };
  for (const auto& c : cases) EXPECT_EQ(label(c.step), c.label);
}

TEST(LabelTest, DownloadShowsTheDecodedFileName) {
  struct Case {
    std::string url;
    std::string label;
  };
  const std::vector<Case> cases = {
      {"https://x.example/files/My%20Theme.zip?x=1", "Download My Theme.zip?x=1"},
      {"https://x.example/files/", "Download "},
      {"https://x.example/a%zz%4", "Download a%zz%4"},
      {"https://x.example/caf%C3%A9.lua", "Download caf\xC3\xA9.lua"},
      {"https://x.example/bad%FF.bin", "Download bad%FF.bin"},
      {"no-slash%41", "Download no-slashA"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(label(Download{.url = c.url, .sha256 = std::nullopt, .stage = "s", .size_hint = std::nullopt}),
              c.label)
        << c.url;
  }
}

}  // namespace
}  // namespace lvkw_core::exec
