#include "core/display.hpp"

#include <gtest/gtest.h>

namespace lvkw_core::display {
namespace {

TEST(DisplayTest, DisplayNames) {
  struct Case {
    std::string id;
    std::string name;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"reaper", "whatever", "REAPER"},
      {"ext:reapack", "", "ReaPack"},
      {"ext:reaper-oss_SWS.ext", "sws", "SWS / S&M Extension"},
      {"ext:reaper_imgui.ext", "x", "ReaImGui"},
      {"ext:js_ReaScriptAPI.ext", "x", "js_ReaScriptAPI"},
      {"ext:reaper_kbd.ext", "reaper_kbd.ext", "kbd"},
      {"ext:reaper_kbd.ext", "", "kbd"},
      {"ext:reaper_kbd.ext", " \u3000 ", "kbd"},
      {"ext:foo", "foo_", "foo_"},
      {"ext:foo", "Foo.EXT", "Foo"},
      {"ext:foo", "a_ b c d e", "b c d e"},
      {"ext:foo", "one two three four five", "one"},
      {"ext:foo", "one\ttwo\u00a0three four five", "one"},
      {"ext:foo", ".ext", ""},
      {"pkg:Idx/Cat/x.lua", "My_Tool.lua", "My Tool"},
      {"pkg:Idx/Cat/x", "Reverb.JSFX", "Reverb"},
      {"pkg:Idx/Cat/x", "Dark.ReaperThemeZip", "Dark"},
      {"pkg:Idx/Cat/x", "tool.lua.lua", "tool.lua"},
      {"pkg:Idx/Cat/x", "  a_b.py  ", "a b"},
      {"pkg:Idx/Cat/Some_Thing.eel", "", "Some Thing"},
      {"pkg:Some_Thing.eel", " ", "Some Thing"},
      {"other", "Thing.ext", "Thing"},
      {"ab", "", "ab"},
      {" x.ext ", "", "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(display_name(c.id, c.name), c.expected) << c.id << " / " << c.name;
}

TEST(DisplayTest, GuessedRequirements) {
  const std::string imgui = "ext:reaper_imgui.ext";
  const std::string js = "ext:js_ReaScriptAPI.ext";
  const std::string sws = "ext:reaper-oss_SWS.ext";
  struct Case {
    std::string description;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"Requires the SWS extension and ReaImGui.", {imgui, sws}},
      {"needs SWS/S&M", {sws}},
      {"sws64 and swsx only", {}},
      {"reaper_sws", {sws}},
      {"sws64, then SWS", {sws}},
      {"xsws", {}},
      {"\u00e9sws", {}},
      {"\u2460sws", {}},
      {"\u00a0sws\u00a0", {sws}},
      {"Uses JS API", {js}},
      {"xjs api only", {}},
      {"xjs api, later js api", {js}},
      {"js apis", {js}},
      {"\u00e9js extension", {}},
      {"\u2014js extension", {js}},
      {"JS_ReaScriptAPI, ReaImGui, SWS, reaimgui again", {imgui, js, sws}},
  };
  for (const Case& c : cases) EXPECT_EQ(guess_requires(c.description), c.expected) << c.description;
}

TEST(DisplayTest, PhrasesAndAddOnce) {
  struct Case {
    std::string text;
    std::string phrase;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"js api", "js api", true},
      {"use js api", "js api", true},
      {"xjs api", "js api", false},
      {"xjs api js api", "js api", true},
      {"\u0661js api", "js api", false},  // an Arabic-Indic digit
      {"\u216bjs api", "js api", false},  // a Roman numeral (letter number)
      {"\xffjs api", "js api", true},     // an ill-formed byte is no letter
      {"aaa", "aa", true},
      {"baaa", "aa", false},  // overlapping occurrences all follow a letter
      {"", "x", false},
      {"", "", true},
  };
  for (const Case& c : cases) EXPECT_EQ(contains_phrase(c.text, c.phrase), c.expected) << c.text << " / " << c.phrase;

  std::vector<std::string> list;
  add_once(list, "a");
  add_once(list, "b");
  add_once(list, "a");
  add_once(list, "A");
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b", "A"}));
}

}  // namespace
}  // namespace lvkw_core::display
