/*
 * Pins the JSON text of a run journal and checks that the reader agrees with it. Helpers build
 * journals in memory; journal_to_text output is compared byte for byte with golden files or
 * literal text, and journal_from_text output is compared as values. Hand-written JSON then covers
 * missing, repeated, mistyped and unknown members, and the defaults the reader fills in. The last
 * test takes run ids alone and checks which of them lead to a journal path. The tests share
 * constants but no mutable state, so they can run in any order.
 */
#include "core/plan/journal.hpp"

#include <gtest/gtest.h>

#include "core/exec/exec.hpp"
#include "tests/support/plan_steps.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_core::plan {
namespace {

using util::json::compact;
using util::json::parse;

// The trailing slash matters: the tests append a bare file name straight to this string.
const std::string kGoldenDir = std::string(LVKW_TEST_DATA) + "/plan/";

// The description starts with a two-byte UTF-8 letter, so the golden text also covers non-ASCII
// content. The two file rows differ in their second member (1 and 0), which makes a swap of rows
// or members show up.
RegSpec tool_entry() {
  return RegSpec{.remote = "ReaTeam Scripts",
                 .category = "Items",
                 .package = "tool.lua",
                 .desc = "\xC3\x84 tool",
                 .kind = 2,
                 .version = "1.0.0",
                 .author = "someone",
                 .flags = 0,
                 .files = {{"Scripts/ReaTeam Scripts/Items/tool.lua", 1, 0},
                           {"Scripts/ReaTeam Scripts/Items/tool_lib.lua", 0, 0}}};
}

// Time and install id are fixed so that the written text is the same on every run. The applied
// list and the flags keep the defaults of Journal; callers set what they need on the returned
// copy.
Journal journal(std::string id, std::string title) {
  Journal j;
  j.id = std::move(id);
  j.time = "2026-01-31T09:05:00Z";
  j.install_id = "standard";
  j.title = std::move(title);
  return j;
}

// The smallest journal: nothing applied, yet marked undone. It pins how an empty step list is
// written, and it is also the base for the broken-text check in
// RewriteDropsUnknownKeysAndNeverFailsOnText.
Journal undone_before_any_step() {
  Journal j = journal("20260131-090500-000-04d2-01", "Install Foo");
  j.undone = true;
  return j;
}

// Each applied entry pairs a step with the record that undoes it. Both undo records here leave an
// optional member empty: the backup has no installed hash, and the registry record has no previous
// entry, so the golden file shows how absent values look inside a full journal.
Journal two_steps() {
  Journal j = journal("20260131-090500-000-04d2-02", "Install \xC3\x84 tool");
  j.applied = {
      {RemoveFile{"Scripts/old.lua"},
       RestoreBackup{"Scripts/old.lua",
                     "/home/user/.config/REAPER/LV-Kestrelwarden/backup/20260131-090500-000-04d2-02/files/Scripts/old.lua",
                     std::nullopt}},
      {RegistryUpsert{tool_entry()}, RegistryRestore{std::nullopt, tool_entry()}},
  };
  j.complete = true;
  return j;
}

// Writer and reader are each held against the same stored text. A plain round trip would still
// pass if both changed in the same way; the golden file makes such a format change visible.
TEST(JournalTest, GoldenFiles) {
  const std::pair<const char*, Journal> cases[] = {
      {"journal_undone_empty.json", undone_before_any_step()},
      {"journal_two_steps.json", two_steps()},
  };
  // Inside the loop the name `journal` is the expected value and hides the helper function above,
  // so the helper cannot be called here.
  for (const auto& [name, journal] : cases) {
    const std::string golden = lvkw_test::read_file(kGoldenDir + name);
    // Must stop the test: calling back() on an empty string, as the next check does, is undefined
    // behaviour.
    ASSERT_FALSE(golden.empty()) << name;
    // The comparison below is exact to the byte, so a newline added to the end of a golden file by
    // an editor would break it. This check names that cause directly.
    ASSERT_EQ(golden.back(), '}') << name << ": the file ends with the closing brace";
    EXPECT_EQ(journal_to_text(journal), golden) << name;
    const auto back = journal_from_text(golden);
    // ASSERT rather than EXPECT, because the next line dereferences the result. The streamed
    // message is evaluated just on failure, so error() is not called on a result that holds a
    // value.
    ASSERT_TRUE(back.has_value()) << name << ": " << back.error().message();
    EXPECT_EQ(*back, journal) << name;
  }
}

// Puts all step kinds and all undo kinds through one journal. Steps and undo records are paired by
// position only, so a pair need not make sense as a real operation.
TEST(JournalTest, EveryStepAndUndoKindRoundTrips) {
  // Empty strings, zeros and no files: these must come back as empty values and not be dropped or
  // refused.
  const RegSpec bare{"r", "", "p", "", 0, "1", "", 0, {}};
  std::vector<Step> steps = lvkw_test::one_step_of_each_kind();
  steps.push_back(RegistryUpsert{bare});
  // A state entry as state.json may hold it: keys out of order, one repeated.
  const Json nested = *parse(R"({"b":{"y":1,"x":[{"d":1,"c":2}],"y":3},"a":"\u00c4"})");
  // What `nested` has to become after writing and reading: keys sorted at every depth, and the
  // repeated y reduced to its last value, 3.
  const Json nested_sorted = *parse(R"({"a":"\u00c4","b":{"x":[{"c":2,"d":1}],"y":3}})");
  // The two sides differ in two rows only. The nested state entry comes back sorted, and a
  // previous state of JSON null comes back as no previous state at all, because both are written
  // as null.
  const std::vector<std::pair<UndoInfo, UndoInfo>> undos = {  // written, read back
      {UndoNone{}, UndoNone{}},
      {DeleteNew{"Scripts/a.lua", "aa"}, DeleteNew{"Scripts/a.lua", "aa"}},
      {DeleteNew{"Scripts/New/a.lua", "aa", 1}, DeleteNew{"Scripts/New/a.lua", "aa", 1}},
      {RestoreBackup{"t", "/b/t", "cc"}, RestoreBackup{"t", "/b/t", "cc"}},
      {IniRestore{"reaper.ini", "REAPER", "k", std::nullopt, ""}, IniRestore{"reaper.ini", "REAPER", "k", std::nullopt, ""}},
      {IniRestore{"reaper.ini", "REAPER", "k", "old", "new"}, IniRestore{"reaper.ini", "REAPER", "k", "old", "new"}},
      {KbRemoveLine{"SCR 4 0 _RS1 \"Custom: a.lua\" a.lua"}, KbRemoveLine{"SCR 4 0 _RS1 \"Custom: a.lua\" a.lua"}},
      {KbRestoreLine{{"SCR 4 0 x a", "SCR 4 32060 y a"}}, KbRestoreLine{{"SCR 4 0 x a", "SCR 4 32060 y a"}}},
      {RegistryRestore{bare, bare}, RegistryRestore{bare, bare}},
      {RegistryRestore{}, RegistryRestore{}},
      {RemoteRemove{"n", "n=https://old|1|0", "n=https://u/index.xml|1|0"},
       RemoteRemove{"n", "n=https://old|1|0", "n=https://u/index.xml|1|0"}},
      {ProgramDirRestore{"/p", "/b/program", {{"a", "b"}}}, ProgramDirRestore{"/p", "/b/program", {{"a", "b"}}}},
      {ProgramDirDiff{"/p", "/b/program", {{"reaper", "h1"}}, {{"new.so", ""}}, {"gone"}, {"dirty"}},
       ProgramDirDiff{"/p", "/b/program", {{"reaper", "h1"}}, {{"new.so", ""}}, {"gone"}, {"dirty"}}},
      {StateRestore{"pkg:x", nested}, StateRestore{"pkg:x", nested_sorted}},
      {StateRestore{"pkg:y", Json(nullptr)}, StateRestore{"pkg:y", std::nullopt}},
      {StateRestore{"pkg:z", std::nullopt}, StateRestore{"pkg:z", std::nullopt}},
  };

  Journal written = journal("20260131-090500-000-04d2-03", "Every kind");
  written.backup_pruned = true;
  // Copied after the flag is set, so both journals carry it, but before any step is added, because
  // the loop gives each its own undo record.
  Journal expected = written;
  // Runs to the longer list and wraps the shorter one, so no entry of either is left out. With 3
  // steps and 5 undo records the pairs would be 0-0, 1-1, 2-2, 0-3, 1-4.
  for (std::size_t i = 0; i < std::max(steps.size(), undos.size()); ++i) {
    const Step& step = steps[i % steps.size()];
    written.applied.push_back({step, undos[i % undos.size()].first});
    expected.applied.push_back({step, undos[i % undos.size()].second});
  }
  std::vector<std::string_view> kinds;
  for (const AppliedStep& a : written.applied) kinds.push_back(a.undo.kind());
  // Guards the table above: a kind listed in kUndoKinds but without a row fails here by name,
  // instead of going untested.
  for (std::string_view kind : kUndoKinds) {
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), kind), kinds.end()) << kind;
  }

  const std::string text = journal_to_text(written);
  const auto back = journal_from_text(text);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  // Compared with `expected`, not `written`, since the two rows with differing sides do not
  // survive unchanged.
  EXPECT_EQ(*back, expected) << text;
  // The first write already settles key order and repeats, so writing the journal that was read
  // must give the same text again.
  EXPECT_EQ(journal_to_text(*back), text);
}

// A round trip does not notice a change in member order or in how absent values are written, so
// the literal text is pinned here. Absent optionals such as installed_sha256 and previous appear
// as null, and empty lists as []. The last row shows the sorting of a state entry: z, files, a go
// in and a, files, z come out.
TEST(JournalTest, UndoRecordsWriteEveryFieldInOrder) {
  const std::pair<UndoInfo, const char*> cases[] = {
      {UndoNone{}, R"({"undo":"none"})"},
      // The count of new folders only when there are any: older records stay as they were.
      {DeleteNew{"t", "h"}, R"({"undo":"delete_new","target":"t","installed_sha256":"h"})"},
      {DeleteNew{"t/n/a", "h", 2}, R"({"undo":"delete_new","target":"t/n/a","installed_sha256":"h","new_parent_dirs":2})"},
      {RestoreBackup{"t", "/b/t", std::nullopt},
       R"({"undo":"restore_backup","target":"t","backup":"/b/t","installed_sha256":null})"},
      {IniRestore{"f", "s", "k", std::nullopt, ""},
       R"({"undo":"ini_restore","file":"f","section":"s","key":"k","previous":null,"written":""})"},
      // How the value read back and the file's encoding only when undo needs them.
      {IniRestore{"f", "s", "k", "o", "\xce\xa9 ", "\xc3\x8e\xc2\xa9", true},
       "{\"undo\":\"ini_restore\",\"file\":\"f\",\"section\":\"s\",\"key\":\"k\",\"previous\":\"o\","
       "\"written\":\"\xce\xa9 \",\"read_back\":\"\xc3\x8e\xc2\xa9\",\"latin1\":true}"},
      {RegistryRestore{}, R"({"undo":"registry_restore","previous":null,"written":null})"},
      {ProgramDirDiff{"/p", "/b", {}, {{"x", "h"}}, {}, {}},
       R"({"undo":"program_dir_diff","dir":"/p","backup":"/b","restored":[],"created":[["x","h"]],"removed":[],)"
       R"("polluted":[]})"},
      {StateRestore{"c", *parse(R"({"z":1,"files":[],"a":{"y":null,"b":2}})")},
       R"({"undo":"state_restore","component_id":"c","previous":{"a":{"b":2,"y":null},"files":[],"z":1}})"},
  };
  for (const auto& [undo, text] : cases) EXPECT_EQ(compact(to_json(undo)), text) << undo.kind();
}

// A journal holding one applied step whose undo record is `undo`.
std::string journal_with_undo(const std::string& undo) {
  // The argument is pasted in as raw text, so a case can repeat a key or put an array where an
  // object belongs. Everything around it is valid, which leaves the undo record as the one reason
  // for a refusal.
  return R"({"id":"20260131-090500-000-04d2-01","time":"t","install_id":"standard","title":"x","applied":[)"
         R"({"step":{"op":"remove_file","target":"t"},"undo":)" +
         undo + R"(}],"undone":false})";
}

// Every refusal must be a Parse error about "journal", whether the fault lies in the JSON syntax,
// in the journal's own members or deep inside an undo record.
TEST(JournalTest, ReaderRefuses) {
  // Stops after the applied list with the outer object still open. Each case adds its own tail, so
  // `head + "}"` is valid JSON that lacks `undone`.
  const std::string head = R"({"id":"i","time":"t","install_id":"standard","title":"x","applied":[])";
  struct Case {
    std::string text;
    std::string error;  // the reader's text; empty: any syntax error
  };
  // Null is not the same as absent: `written`, `lines`, `complete` and `backup_pruned` are refused
  // when null, while ReaderDefaults leaves out `written`, `complete` and `backup_pruned` and gets
  // defaults. A repeated key is refused even when its name is unknown, although a single unknown
  // key is skipped. Variant names are matched with their case, so `Delete_new` fails.
  const Case cases[] = {
      {journal_with_undo(R"({"target":"t"})"), "missing field `undo`"},
      {journal_with_undo(R"({"undo":"none","undo":"none"})"), "duplicate field `undo`"},
      {journal_with_undo(R"({"undo":"none","x":1,"x":2})"), "duplicate field `x`"},
      {journal_with_undo(R"({"undo":1})"), "invalid type: integer `1`, expected a string"},
      {journal_with_undo(R"({"undo":"Delete_new","target":"t"})"),
       "unknown variant `Delete_new`, expected one of `none`, `delete_new`, `restore_backup`, `ini_restore`, "
       "`kb_remove_line`, `kb_restore_line`, `registry_restore`, `remote_remove`, `program_dir_restore`, "
       "`program_dir_diff`, `state_restore`"},
      {journal_with_undo(R"({"undo":"delete_new","target":"t"})"), "missing field `installed_sha256`"},
      {journal_with_undo(R"({"undo":"ini_restore","file":"f","section":"s","key":"k","written":null})"),
       "invalid type: null, expected a string"},
      {journal_with_undo(R"({"undo":"program_dir_diff","dir":"d","backup":"b","restored":[["a","b","c"]]})"),
       "invalid length 3, expected a tuple of size 2"},
      {journal_with_undo(R"({"undo":"kb_restore_line","lines":null})"), "invalid type: null, expected a sequence"},
      {journal_with_undo(R"(["none"])"), "invalid type: sequence, expected a map"},
      {R"({"id":"i","time":"t","install_id":"standard","title":"x","applied":[{"undo":{"undo":"none"}}],)"
       R"("undone":false})",
       "missing field `step`"},
      {R"({"id":"i","time":"t","install_id":"standard","title":"x","applied":[["step","undo"]],"undone":false})",
       "invalid type: sequence, expected a map"},
      {head + "}", "missing field `undone`"},
      {head + R"(,"undone":false,"complete":null})", "invalid type: null, expected a boolean"},
      {head + R"(,"undone":false,"backup_pruned":null})", "invalid type: null, expected a boolean"},
      {head + R"(,"undone":false,"title":"y"})", "duplicate field `title`"},
      {head + R"(,"undone":false} x)", ""},
      {head + R"(,"undone":false}})", ""},
      {R"(["i","t","standard","x",[],false,false,false])", "invalid type: sequence, expected a map"},
      {"", ""},
  };
  for (const auto& c : cases) {
    const auto r = journal_from_text(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().kind(), Error::Kind::Parse) << c.text;
    EXPECT_EQ(r.error().parse_what(), "journal") << c.text;
    // For syntax errors the kind and the subject are still checked above; just the wording is left
    // open.
    if (!c.error.empty()) {
      EXPECT_EQ(r.error().text(), c.error) << c.text;
    }
  }
}

// Shows how much an undo record may leave out or add. Members that belong to another kind are
// ignored even with the wrong type, as the number 5 in the first row shows, and the tag may stand
// anywhere in the object. Missing optionals become empty, a missing `written` becomes "", and
// missing lists become empty lists. For state_restore, null means no previous state, while another
// value such as [false] is kept as it is.
TEST(JournalTest, ReaderDefaults) {
  const std::pair<const char*, UndoInfo> cases[] = {
      {R"({"undo":"none","target":"t","installed_sha256":5})", UndoNone{}},
      {R"({"target":"t","installed_sha256":"h","undo":"delete_new"})", DeleteNew{"t", "h"}},
      {R"({"undo":"delete_new","target":"t","installed_sha256":"h","new_parent_dirs":3})", DeleteNew{"t", "h", 3}},
      {R"({"undo":"restore_backup","target":"t","backup":"b","extra":{"a":[1]}})",
       RestoreBackup{"t", "b", std::nullopt}},
      {R"({"undo":"ini_restore","file":"f","section":"s","key":"k"})", IniRestore{"f", "s", "k", std::nullopt, ""}},
      {R"({"latin1":true,"undo":"ini_restore","file":"f","section":"s","key":"k","written":"a ","read_back":"a"})",
       IniRestore{"f", "s", "k", std::nullopt, "a ", "a", true}},
      {R"({"undo":"remote_remove","name":"n"})", RemoteRemove{"n", std::nullopt, ""}},
      {R"({"undo":"registry_restore"})", RegistryRestore{}},
      {R"({"undo":"program_dir_restore","dir":"d","backup":"b"})", ProgramDirRestore{"d", "b", {}}},
      {R"({"undo":"program_dir_diff","dir":"d","backup":"b"})", ProgramDirDiff{"d", "b", {}, {}, {}, {}}},
      {R"({"undo":"state_restore","component_id":"c","previous":null})", StateRestore{"c", std::nullopt}},
      {R"({"undo":"state_restore","component_id":"c","previous":[false]})", StateRestore{"c", *parse("[false]")}},
  };
  for (const auto& [text, expected] : cases) {
    // The parse result is dereferenced unchecked, so each text in the table has to be valid JSON.
    const auto r = UndoInfo::from_json(*parse(text));
    ASSERT_TRUE(r.has_value()) << text << ": " << r.error().message();
    EXPECT_EQ(*r, expected) << text;
  }

  const std::string head = R"({"id":"i","time":"t","install_id":"standard","title":"x","applied":[],"undone":true)";
  // Blank space and line ends around the object are accepted, unlike the stray characters after it
  // in ReaderRefuses. `undone` is true here so that reading it cannot be mistaken for a default of
  // false.
  const auto bare = journal_from_text("\n\t " + head + "}\r\n ");
  ASSERT_TRUE(bare.has_value()) << bare.error().message();
  EXPECT_FALSE(bare->complete);
  EXPECT_FALSE(bare->backup_pruned);
  EXPECT_TRUE(bare->undone);
}

TEST(JournalTest, RewriteDropsUnknownKeysAndNeverFailsOnText) {
  const std::string golden = lvkw_test::read_file(kGoldenDir + "journal_undone_empty.json");
  std::string extended = golden;
  // The additions go just before the outer closing brace and just after the opening one, so the
  // commas sit on opposite sides: leading for the last member, trailing for the first. Position 1
  // relies on the golden text starting with its brace.
  extended.insert(extended.rfind('}'), ",\n  \"note\": {\"kept\": false}\n");
  extended.insert(1, "\n  \"first\": [1, 2],");
  const auto read = journal_from_text(extended);
  ASSERT_TRUE(read.has_value()) << extended << ": " << read.error().message();
  EXPECT_EQ(journal_to_text(*read), golden);

  Journal broken = undone_before_any_step();
  // The byte FF cannot occur in valid UTF-8. The writer must still produce a readable journal, so
  // it puts U+FFFD (EF BF BD) in its place; the title therefore comes back changed, not as it was
  // set.
  broken.title = "Install \xFF tool";
  const std::string text = journal_to_text(broken);
  EXPECT_NE(text.find("\"title\": \"Install \xEF\xBF\xBD tool\""), std::string::npos) << text;
  const auto back = journal_from_text(text);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(back->title, "Install \xEF\xBF\xBD tool");
}

// An id is checked by shape alone: groups of 8, 6 and 3 digits, then 4 and 2 lowercase hex digits,
// joined by dashes to 27 characters. A row of nines passes although it is no date. Since slashes
// and dots do not fit the shape, an accepted id cannot point outside the journal folder.
TEST(JournalTest, RunIdsAndJournalFiles) {
  const std::string good = "20260131-090500-000-04d2-01";
  const std::pair<std::string, bool> cases[] = {
      {good, true},
      {"99999999-999999-999-ffff-ff", true},
      {"20260131-090500-000-04D2-01", false},
      {"20260131-090500-000-04d2-0A", false},
      {good.substr(1), false},
      {good + "0", false},
      {good + ".json", false},
      {"../x", false},
      {"20260131-090500-000-04d2/01", false},
      {"20260131_090500-000-04d2-01", false},
      {"202601\xD9\xA1-090500-000-04d2-01", false},  // ARABIC-INDIC DIGIT ONE: 27 bytes
      {"", false},
  };
  const std::filesystem::path resource = "/home/user/.config/REAPER";
  for (const auto& [id, valid] : cases) {
    EXPECT_EQ(exec::is_run_id(id), valid) << id;
    // journal_file applies the id rule itself and returns nothing for a bad id, so a caller gets
    // no path to open.
    const auto file = exec::journal_file(resource, id);
    if (valid) {
      ASSERT_TRUE(file.has_value()) << id;
      EXPECT_EQ(*file, resource / "LV-Kestrelwarden" / "journal" / (id + ".json"));
    } else {
      EXPECT_FALSE(file.has_value()) << id;
    }
  }
}

}  // namespace
}  // namespace lvkw_core::plan
