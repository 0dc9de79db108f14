#include "tests/support/plan_steps.hpp"

namespace lvkw_test {
using namespace lvkw_core::plan;

std::vector<Step> one_step_of_each_kind() {
  const RegSpec entry{"ReaTeam Scripts", "", "a.lua", "d", 1, "1.0", "", 0, {{"Scripts/a.lua", 1, 0}}};
  return {
      Download{"https://a/b", "ab", "s1", 5},
      Extract{"s1", "x"},
      RunReaperInstaller{"s2", true, "/p", false},
      BackupProgramDir{"/p"},
      PlaceFile{"s1", "Scripts/a.lua", ""},
      RemoveFile{"Effects/x"},
      IniSet{"reaper.ini", "REAPER", "k", "v"},
      KbScriptAdd{32060, "a.lua", "_RS1"},
      KbScriptRemove{0, "a.lua"},
      RegistryUpsert{entry},
      RegistryRemove{"r", "c", "p"},
      ReapackRemote{"n", "https://u/index.xml"},
      StateRecord{"pkg:x", "1", {{"a", "h"}, {"b", ""}}},
      StateRemove{"pkg:x"},
  };
}

}  // namespace lvkw_test
