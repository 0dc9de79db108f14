#include "core/exec/pending.hpp"
#include "core/exec/config_steps.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/exec/apply.hpp"
#include "core/exec/exec.hpp"
#include "core/exec/registry_steps.hpp"
#include "core/exec/state.hpp"
#include "core/net/net.hpp"
#include "core/registry/registry.hpp"
#include "tests/support/components.hpp"
#include "tests/support/fake_fetcher.hpp"
#include "tests/support/fake_reaper.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_core::exec {
namespace {

namespace fs = std::filesystem;
using namespace plan;
using util::json::Json;

// One installation; every write-ahead call is recorded with the bytes the
// watched file held at that moment, so a test sees that the record came
// before the change.
struct ConfigFixture {
  lvkw_test::TempDir tmp;
  fs::path res = tmp / "res";
  model::Install install = lvkw_test::install_at(res);
  lvkw_test::FakeFetcher fetcher;
  RunMap run_map;
  struct Journalled {
    UndoInfo undo;
    std::optional<std::string> file_then;
  };
  std::vector<Journalled> journalled;

  ConfigFixture() { fs::create_directories(res); }

  Result<UndoInfo> run(const Step& step, const std::string& watched = "") {
    const WriteAhead write_ahead = [&](const UndoInfo& undo) -> Result<void> {
      std::optional<std::string> then;
      if (!watched.empty() && fs::exists(res / watched)) then = lvkw_test::read_file(res / watched);
      journalled.push_back({undo, then});
      return {};
    };
    return apply(step, install, fetcher, res / "stage", res / "backup", run_map, write_ahead);
  }
};

const std::string kScript = "Tools/tool.lua";
const std::string kCmd = "RS0123456789abcdef0123456789abcdef01234567";
const std::string kLine = "SCR 4 0 " + kCmd + " \"Custom: tool.lua\" \"Tools/tool.lua\"";

TEST(KbStepTest, AddAndRemoveLines) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // none: no file
    Step step;
    std::string after;
    UndoInfo undo;
  };
  const std::string other = "SCR 4 32060 " + kCmd + " \"Custom: tool.lua\" \"Tools/tool.lua\"";
  const std::string key_line = "KEY 1 65 " + kCmd + " 0";
  const std::vector<Case> cases = {
      {"new file", std::nullopt, KbScriptAdd{0, kScript, kCmd}, kLine + "\n", KbRemoveLine{kLine}},
      {"crlf, lone lf, no final eol", "A\r\nB\nC", KbScriptAdd{0, kScript, kCmd},
       "A\r\nB\r\nC\r\n" + kLine + "\r\n", KbRemoveLine{kLine}},
      {"same section and id present", "SCR 4 0 " + kCmd + " \"Custom: x\" \"x.lua\"\n",
       KbScriptAdd{0, kScript, kCmd}, "SCR 4 0 " + kCmd + " \"Custom: x\" \"x.lua\"\n", UndoNone{}},
      {"script without a folder", std::nullopt, KbScriptAdd{7, "a.lua", kCmd},
       "SCR 4 7 " + kCmd + " \"Custom: a.lua\" \"a.lua\"\n",
       KbRemoveLine{"SCR 4 7 " + kCmd + " \"Custom: a.lua\" \"a.lua\""}},
      {"remove two, keep other section and trailing space",
       kLine + "\n" + key_line + "\n" + other + "\n" + kLine + " \n" + kLine + "\n",
       KbScriptRemove{0, kScript}, key_line + "\n" + other + "\n" + kLine + " \n", KbRestoreLine{{kLine, kLine}}},
      {"remove nothing still writes", std::nullopt, KbScriptRemove{0, kScript}, "", UndoNone{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigFixture f;
    if (c.before) lvkw_test::write_file(f.res / "reaper-kb.ini", *c.before);
    auto r = f.run(c.step, "reaper-kb.ini");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, c.undo);
    ASSERT_TRUE(fs::exists(f.res / "reaper-kb.ini"));
    EXPECT_EQ(lvkw_test::read_file(f.res / "reaper-kb.ini"), c.after);
    ASSERT_EQ(f.journalled.size(), 1u);
    EXPECT_EQ(f.journalled[0].undo, c.undo);
    EXPECT_EQ(f.journalled[0].file_then, c.before);
  }
}

TEST(IniStepTest, SetsValueInItsEncodingAndRecordsThePreviousOne) {
  ConfigFixture f;
  // Latin-1 with CR LF: "caf\xe9" is no UTF-8.
  lvkw_test::write_file(f.res / "reaper.ini", "[REAPER]\r\nname=caf\xe9\r\nkeep=1\r\n");
  auto r = f.run(IniSet{"reaper.ini", "reaper", "NAME", "th\xc3\xa9"}, "reaper.ini");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, UndoInfo(IniRestore{"reaper.ini", "reaper", "NAME", "caf\xc3\xa9", "th\xc3\xa9"}));
  EXPECT_EQ(lvkw_test::read_file(f.res / "reaper.ini"), "[REAPER]\r\nNAME=th\xe9\r\nkeep=1\r\n");
  EXPECT_EQ(f.journalled.at(0).file_then, "[REAPER]\r\nname=caf\xe9\r\nkeep=1\r\n");

  auto added = f.run(IniSet{"reaper.ini", "new", "k", ""});
  ASSERT_TRUE(added);
  EXPECT_EQ(*added, UndoInfo(IniRestore{"reaper.ini", "new", "k", std::nullopt, ""}));
}

TEST(ConfigStepTest, UnsafeFieldsChangeNothing) {
  const std::vector<std::pair<Step, std::string>> cases = {
      {IniSet{"reaper.ini", "a\nb", "k", "v"}, "unsafe section for ini_set"},
      {IniSet{"reaper.ini", "s", "k=x", "v"}, "unsafe key for ini_set"},
      {IniSet{"reaper.ini", "s", "k", "v\r\n[other]"}, "unsafe value for ini_set"},
      {IniSet{"reaper.ini", "s", "k", std::string("v\0x", 3)}, "unsafe value for ini_set"},
      {KbScriptAdd{0, "a\".lua", kCmd}, "unsafe script for kb_script_add"},
      {KbScriptAdd{0, "a\n.lua", kCmd}, "unsafe script for kb_script_add"},
      {KbScriptAdd{0, "a.lua", ""}, "unsafe command_id for kb_script_add"},
      {KbScriptAdd{0, "a.lua", "RS1 x"}, "unsafe command_id for kb_script_add"},
  };
  for (const auto& [step, message] : cases) {
    SCOPED_TRACE(message);
    ConfigFixture f;
    auto r = f.run(step);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), Error::Kind::Other);
    EXPECT_EQ(r.error().message(), message);
    EXPECT_TRUE(f.journalled.empty());
    EXPECT_TRUE(fs::is_empty(f.res));
  }
}

TEST(RemoteStepTest, RecordsTheLineBeforeAndAfter) {
  const std::string head = "[remotes]\nremote0=A|https://a.example/index.xml|1|2\n";
  struct Case {
    const char* name;
    std::string before;
    ReapackRemote step;
    UndoInfo undo;
  };
  const std::vector<Case> cases = {
      {"unchanged", head + "size=1\n", {"A", "https://a.example/index.xml"}, UndoNone{}},
      {"added", head + "size=1\n", {"B", "https://b.example/i.xml"},
       RemoteRemove{"B", std::nullopt, "remote1=B|https://b.example/i.xml|1|2"}},
      {"changed address", head + "size=1\n", {"A", "https://a.example/new.xml"},
       RemoteRemove{"A", "remote0=A|https://a.example/index.xml|1|2", "remote0=A|https://a.example/new.xml|1|2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigFixture f;
    lvkw_test::write_file(f.res / "reapack.ini", c.before);
    auto r = f.run(c.step, "reapack.ini");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, c.undo);
    if (c.undo.as<UndoNone>()) {
      EXPECT_TRUE(f.journalled.empty());
      EXPECT_EQ(lvkw_test::read_file(f.res / "reapack.ini"), c.before);
    } else {
      EXPECT_EQ(f.journalled.at(0).file_then, c.before);
      EXPECT_NE(lvkw_test::read_file(f.res / "reapack.ini"), c.before);
    }
  }
  ConfigFixture f;
  auto bad = f.run(ReapackRemote{"bad|name", "https://x.example"});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(f.journalled.empty());
  EXPECT_FALSE(fs::exists(f.res / "reapack.ini"));
}

TEST(StateStepTest, HashesComeFromStepRunMapDiskOrNothing) {
  ConfigFixture f;
  lvkw_test::write_file(f.res / "Scripts/disk.lua", "on disk");
  f.run_map["Scripts/placed.lua"] = "aa";
  const Step record = StateRecord{"pkg:x",
                                  "1.0",
                                  {{"Scripts/given.lua", "bb"},
                                   {"Scripts/placed.lua", ""},
                                   {"Scripts/disk.lua", ""},
                                   {"Scripts/missing.lua", ""},
                                   {"../outside.lua", ""}}};
  auto first = f.run(record);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*first, UndoInfo(StateRestore{"pkg:x", std::nullopt}));
  const RunState state = load_state(f.install).value();
  ASSERT_TRUE(state.contains("pkg:x"));
  const Json& entry = state.at("pkg:x");
  EXPECT_EQ(entry["version"], "1.0");
  EXPECT_EQ(entry["files"], Json::parse(R"([["Scripts/given.lua","bb"],["Scripts/placed.lua","aa"],)"
                                        R"(["Scripts/disk.lua",")" +
                                        net::sha256_hex("on disk") +
                                        R"("],["Scripts/missing.lua",""],["../outside.lua",""]])"));
  EXPECT_EQ(entry["time"].get<std::string>().size(), 20u);

  auto second = f.run(record);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, UndoInfo(StateRestore{"pkg:x", entry}));

  auto removed = f.run(StateRemove{"pkg:x"});
  ASSERT_TRUE(removed);
  EXPECT_TRUE(load_state(f.install).value().empty());
  auto nothing = f.run(StateRemove{"pkg:none"});
  ASSERT_TRUE(nothing);
  EXPECT_EQ(*nothing, UndoInfo(StateRestore{"pkg:none", std::nullopt}));
  EXPECT_EQ(f.journalled.size(), 4u);
}

std::optional<registry::RegEntry> stored(const fs::path& res, const RegSpec& key) {
  auto reg = registry::Registry::open(res, false);
  EXPECT_TRUE(reg && *reg);
  auto found = (*reg)->find(key.remote, key.category, key.package);
  EXPECT_TRUE(found);
  return *found;
}

TEST(RegistryStepTest, UpsertRecordsEntryBeforeAndAsStored) {
  ConfigFixture f;
  RegSpec old = lvkw_test::reg_spec("R", "Cat", "p", "1.0", {"Scripts/b.lua"});
  old.flags = 1;
  lvkw_test::register_entries(f.res, {old});
  RegSpec next = lvkw_test::reg_spec("R", "Cat", "p", "2.0", {"Scripts/z.lua", "Scripts/a.lua"});
  next.flags = 2;

  auto r = f.run(RegistryUpsert{next});
  ASSERT_TRUE(r) << r.error().message();
  RegSpec expected = next;
  expected.flags = 3;
  std::swap(expected.files[0], expected.files[1]);
  const UndoInfo record = RegistryRestore{old, expected};
  EXPECT_EQ(*r, record);
  ASSERT_EQ(f.journalled.size(), 1u);
  EXPECT_EQ(f.journalled[0].undo, record);
  EXPECT_EQ(to_spec(*stored(f.res, next)), expected);

  auto removed = f.run(RegistryRemove{"R", "Cat", "p"});
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, UndoInfo(RegistryRestore{expected, std::nullopt}));
  EXPECT_FALSE(stored(f.res, next));
  auto none = f.run(RegistryRemove{"R", "Cat", "p"});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, UndoInfo(RegistryRestore{std::nullopt, std::nullopt}));
}

TEST(RegistryStepTest, FailedReadBackKeepsThePreparedRecord) {
  ConfigFixture f;
  const RegSpec spec = lvkw_test::reg_spec("R", "", "p", "1.0", {"Scripts/a.lua"});
  const ReadBack failing = [](registry::Registry&, const RegSpec&) -> Result<std::optional<registry::RegEntry>> {
    return std::unexpected(Error::registry("disk I/O error"));
  };
  const WriteAhead ok = [](const UndoInfo&) -> Result<void> { return {}; };
  PendingWrites pending(f.install);
  auto r = apply_registry_upsert(RegistryUpsert{spec}, ok, pending, failing);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(pending.flush());
  EXPECT_EQ(*r, UndoInfo(RegistryRestore{std::nullopt, spec}));
  EXPECT_TRUE(stored(f.res, spec));
}

TEST(RegistryStepTest, ReadOnlyRegistryIsLeftUntouched) {
  ConfigFixture f;
  lvkw_test::register_entries(f.res, {});
  {
    auto db = util::sqlite::Db::open(registry::Registry::db_path(f.res).string(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("PRAGMA user_version = 5"));
  }
  const std::string before = lvkw_test::read_file(registry::Registry::db_path(f.res));
  auto r = f.run(RegistryUpsert{lvkw_test::reg_spec("R", "", "p", "1.0", {})});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "registry: registry schema not supported for writing");
  EXPECT_TRUE(f.journalled.empty());
  EXPECT_EQ(lvkw_test::read_file(registry::Registry::db_path(f.res)), before);
}

}  // namespace
}  // namespace lvkw_core::exec
