#include "core/exec/undo.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <set>

#include <fmt/format.h>

#include "core/exec/apply.hpp"
#include "core/exec/config_steps.hpp"
#include "core/exec/exec.hpp"
#include "core/exec/journals.hpp"
#include "core/exec/label.hpp"
#include "core/exec/registry_steps.hpp"
#include "core/exec/run.hpp"
#include "core/net/net.hpp"
#include "core/registry/registry.hpp"
#include "core/util/ini_text.hpp"
#include "core/util/sqlite.hpp"
#include "tests/support/components.hpp"
#include "tests/support/fake_reaper.hpp"
#include "tests/support/running_reaper.hpp"
#include "tests/support/studio.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_core::exec {
namespace {

namespace fs = std::filesystem;
using namespace plan;

struct UndoFixture {
  lvkw_test::TempDir tmp;
  model::Install install = lvkw_test::make_studio(tmp / "res");
  fs::path res = install.resource_dir;
  lvkw_test::FakeFetcher fetcher;
  lvkw_test::StudioPicture start = lvkw_test::studio_picture(res);
  std::atomic<bool> cancel{false};  // the fixture's runs and the undos given it

  UndoFixture() { lvkw_test::serve_studio(fetcher); }

  // Runs `steps` to the end, keeping the backups of `keep` older runs.
  Result<Journal> run_steps(std::vector<Step> steps, std::uint32_t keep = 10) {
    Plan plan("standard", "Steps");
    plan.steps = std::move(steps);
    return execute(
        plan, install, fetcher, [](const Progress&) {}, [](std::string_view) {}, keep, nullptr);
  }

  // Runs the studio plan, cancelled before step `stop_at` when given.
  Result<Journal> run(std::optional<std::size_t> stop_at = std::nullopt) {
    Plan plan("standard", "Studio");
    plan.steps = lvkw_test::studio_plan();
    cancel.store(stop_at == 0u);
    auto r = execute(
        plan, install, fetcher,
        [&](const Progress& p) {
          if (stop_at && p.index + 1 == *stop_at && p.label != "Done") cancel.store(true);
        },
        [](std::string_view) {}, 10, &cancel);
    cancel.store(false);
    return r;
  }

  Journal newest() const {
    auto all = list_journals(install);
    EXPECT_FALSE(all.empty());
    return all.front();
  }

  // A journal of its own for `applied`, trusted, as the listing gives it.
  Journal planted(std::vector<AppliedStep> applied, std::string id = "20300101-000000-000-0001-00") {
    Journal j;
    j.id = std::move(id);
    j.time = "2030-01-01T00:00:00Z";
    j.install_id = install.id;
    j.title = "planted";
    j.applied = std::move(applied);
    EXPECT_TRUE(write_journal(res, j));
    j.trusted = true;
    return j;
  }
};

// The steps that install version `version` of the script package `name`, as
// the planner orders them: the file Scripts/Pkg/<name>.lua, its action, its
// registry entry and its state record. The fetcher serves the file.
std::vector<Step> script_package(lvkw_test::FakeFetcher& fetcher, const std::string& name,
                                 const std::string& version) {
  const std::string body = fmt::format("-- {} {}\n", name, version);
  const std::string url = fmt::format("https://files.example/{}-{}.lua", name, version);
  const std::string sha = net::sha256_hex(body);
  const std::string stage = fmt::format("{}-{}.lua", name, version);
  const std::string target = fmt::format("Scripts/Pkg/{}.lua", name);
  fetcher.serve(url, body);
  return {
      Download{.url = url, .sha256 = sha, .stage = stage, .size_hint = std::nullopt},
      PlaceFile{.stage = stage, .target = target, .sha256 = sha},
      KbScriptAdd{.section_id = 0, .script = "Pkg/" + name + ".lua", .command_id = "RS" + name},
      RegistryUpsert{.entry = lvkw_test::reg_spec("Studio", "Pkg", name, version, {target})},
      StateRecord{.component_id = "pkg:" + name, .version = version, .files = {{target, sha}}},
  };
}

std::optional<RegSpec> registry_entry(const fs::path& res, const std::string& package) {
  auto reg = registry::Registry::open(res, false);
  EXPECT_TRUE(reg && *reg);
  auto found = (*reg)->find("Studio", "Pkg", package);
  EXPECT_TRUE(found);
  if (!*found) return std::nullopt;
  return to_spec(**found);
}

TEST(UndoTest, ReadsTheCancelFlagItIsGiven) {
  UndoFixture f;
  ASSERT_TRUE(f.run());
  Journal j = f.newest();
  // A cancel meant for a plan run does not stop an undo given its own flag.
  f.cancel.store(true);
  const std::atomic<bool> not_cancelled{false};
  auto report = undo(j, f.install, nullptr, &not_cancelled);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_FALSE(report->cancelled);
  EXPECT_EQ(report->reverted, j.applied.size());
  EXPECT_EQ(lvkw_test::studio_picture(f.res), f.start);
  EXPECT_TRUE(f.cancel.load());
}

TEST(UndoTest, CancelAtEveryStepThenUndoGivesTheStartBack) {
  const std::size_t count = lvkw_test::studio_plan().size();
  for (std::size_t k = 0; k <= count; ++k) {
    SCOPED_TRACE(k);
    UndoFixture f;
    auto ran = f.run(k < count ? std::optional(k) : std::nullopt);
    ASSERT_EQ(ran.has_value(), k == count);
    Journal j = f.newest();
    if (j.applied.empty()) {  // nothing journalled yet
      auto refused = undo(j, f.install);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().message(), "journal already undone");
      EXPECT_EQ(lvkw_test::studio_picture(f.res), f.start);
      continue;
    }
    auto report = undo(j, f.install);
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_TRUE(report->skipped.empty()) << report->skipped.front();
    EXPECT_EQ(report->reverted, j.applied.size());
    EXPECT_EQ(lvkw_test::studio_picture(f.res), f.start);
    EXPECT_TRUE(f.newest().undone);
    auto again = undo(j, f.install);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "journal already undone");
  }
}

// Progress counts the records; a cancel between two records writes what was
// done, leaves the journal undoable, and the next undo finishes it. At every
// cancel point the shared files hold either their state from after the run
// or the one undo gives them, never a half.
TEST(UndoTest, CancelledUndoIsFinishedByTheNext) {
  const std::size_t count = [] {
    UndoFixture f;
    EXPECT_TRUE(f.run());
    return f.newest().applied.size();
  }();
  ASSERT_GT(count, 2u);
  for (std::size_t k = 1; k < count; ++k) {
    SCOPED_TRACE(k);
    UndoFixture f;
    ASSERT_TRUE(f.run());
    Journal j = f.newest();
    std::vector<std::pair<std::size_t, std::size_t>> seen;
    auto report = undo(
        j, f.install,
        [&](std::size_t done, std::size_t total) {
          seen.emplace_back(done, total);
          if (done == k) f.cancel.store(true);
        },
        &f.cancel);
    f.cancel.store(false);
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_TRUE(report->cancelled);
    EXPECT_EQ(report->reverted, k);
    EXPECT_TRUE(report->skipped.empty());
    ASSERT_EQ(seen.size(), k);
    EXPECT_EQ(seen.back(), std::make_pair(k, count));
    EXPECT_EQ(util::json::compact(to_json(*report)), fmt::format(R"({{"cancelled":true,"reverted":{},"skipped":[]}})", k));

    Journal listed = f.newest();
    EXPECT_FALSE(listed.undone);
    auto finished = undo(listed, f.install);
    ASSERT_TRUE(finished) << finished.error().message();
    EXPECT_FALSE(finished->cancelled);
    EXPECT_EQ(finished->reverted, count);
    EXPECT_TRUE(finished->skipped.empty());
    EXPECT_EQ(lvkw_test::studio_picture(f.res), f.start);
    EXPECT_TRUE(f.newest().undone);
  }
}

TEST(UndoTest, RecordsWhoseChangeNeverHappenedChangeNothing) {
  for (const Step& step : lvkw_test::studio_plan()) {
    if (step.is_staging()) continue;
    SCOPED_TRACE(step.op());
    UndoFixture f;
    const std::string id = "20300101-000000-000-0001-00";
    const fs::path stage = app_dir(f.res) / kStageDirName / id;
    fs::create_directories(stage);
    lvkw_test::write_file(stage / "new.lua", "-- new version\n");
    RunMap map;
    std::optional<UndoInfo> record;
    const WriteAhead refuse = [&](const UndoInfo& u) -> Result<void> {
      record = u;
      return std::unexpected(Error::other("stop"));
    };
    (void)apply(step, f.install, f.fetcher, stage, app_dir(f.res) / kBackupDirName / id, map, refuse);
    if (!record) record = UndoNone{};  // nothing to change at all
    ASSERT_EQ(lvkw_test::studio_picture(f.res), f.start);
    Journal j = f.planted({{step, *record}}, id);
    auto report = undo(j, f.install);
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->reverted, 1u);
    EXPECT_TRUE(report->skipped.empty());
    EXPECT_EQ(lvkw_test::studio_picture(f.res), f.start);
  }
}

// The registry records of both components list a file the user changed, and
// the action line the run removed named one: they stay with the files.
TEST(UndoTest, UserEditsStayAndHoldTheirStateRecord) {
  UndoFixture f;
  ASSERT_TRUE(f.run());
  const auto after_run = lvkw_test::studio_picture(f.res);
  lvkw_test::write_file(f.res / "Scripts/Tools/Sub/added.lua", "-- edited by the user\n");
  lvkw_test::write_file(f.res / "Scripts/Tools/old.lua", "-- made again\n");
  Journal j = f.newest();
  auto report = undo(j, f.install);
  ASSERT_TRUE(report) << report.error().message();
  const auto steps = lvkw_test::studio_plan();
  const std::vector<std::string> expected = {label(steps[11]), label(steps[9]), label(steps[8]),
                                             label(steps[7]), label(steps[3]),  label(steps[2])};
  EXPECT_EQ(report->skipped, expected);
  EXPECT_EQ(lvkw_test::read_file(f.res / "Scripts/Tools/Sub/added.lua"), "-- edited by the user\n");
  EXPECT_EQ(lvkw_test::read_file(f.res / "Scripts/Tools/old.lua"), "-- made again\n");
  EXPECT_TRUE(load_state(f.install).value().contains("pkg:tool"));
  EXPECT_EQ(lvkw_test::studio_picture(f.res).entries, after_run.entries);
  // Everything else is back: the action of the unchanged tool.lua goes, the
  // removed one of old.lua is not put back.
  EXPECT_EQ(lvkw_test::read_file(f.res / "Scripts/Tools/tool.lua"), "-- tool 1.0\n");
  EXPECT_EQ(lvkw_test::read_file(f.res / "reaper-kb.ini"), "KEY 1 65 40001 0\n");
  EXPECT_EQ(lvkw_test::read_file(f.res / "reaper.ini"), f.start.files.at("reaper.ini").first);
  EXPECT_TRUE(f.newest().undone);
}

// A script changed after the run, by the user or by ReaPack's own update,
// keeps its action line and its registry entry: it stays reachable and owned.
// Another package of the same run goes whole.
TEST(UndoTest, AChangedScriptKeepsItsActionAndRegistryEntry) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& res)> change;
    std::string entry_version;
  };
  const std::vector<Case> cases = {
      {"user edit", [](const fs::path& res) { lvkw_test::write_file(res / "Scripts/Pkg/a.lua", "-- mine\n"); },
       "1.0"},
      {"ReaPack update",
       [](const fs::path& res) {
         lvkw_test::write_file(res / "Scripts/Pkg/a.lua", "-- a 1.1\n");
         lvkw_test::register_entries(res, {lvkw_test::reg_spec("Studio", "Pkg", "a", "1.1", {"Scripts/Pkg/a.lua"})});
       },
       "1.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UndoFixture f;
    std::vector<Step> steps = script_package(f.fetcher, "a", "1.0");
    const std::vector<Step> b = script_package(f.fetcher, "b", "1.0");
    steps.insert(steps.end(), b.begin(), b.end());
    ASSERT_TRUE(f.run_steps(steps));
    const std::string kb_after_run = lvkw_test::read_file(f.res / "reaper-kb.ini");
    const std::string a_line = kb_action_line(0, "RSa", "Pkg/a.lua");
    ASSERT_NE(kb_after_run.find(a_line), std::string::npos);
    c.change(f.res);
    const std::string a_content = lvkw_test::read_file(f.res / "Scripts/Pkg/a.lua");

    Journal j = f.newest();
    auto report = undo(j, f.install);
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->skipped,
              (std::vector<std::string>{label(steps[4]), label(steps[3]), label(steps[2]), label(steps[1])}));
    EXPECT_EQ(lvkw_test::read_file(f.res / "Scripts/Pkg/a.lua"), a_content);
    EXPECT_EQ(lvkw_test::read_file(f.res / "reaper-kb.ini"), f.start.files.at("reaper-kb.ini").first + a_line + "\n");
    const auto entry = registry_entry(f.res, "a");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->version, c.entry_version);
    EXPECT_TRUE(load_state(f.install).value().contains("pkg:a"));
    EXPECT_FALSE(fs::exists(f.res / "Scripts/Pkg/b.lua"));
    EXPECT_FALSE(registry_entry(f.res, "b"));
    EXPECT_FALSE(load_state(f.install).value().contains("pkg:b"));
    EXPECT_TRUE(f.newest().undone);
  }
}

// Once a run's backups are pruned its change stands for good, and an older
// run may not be undone across it: that would take back the action of the
// version still installed.
TEST(UndoTest, NothingOlderThanAPrunedRunIsUndone) {
  UndoFixture f;
  auto a = f.run_steps(script_package(f.fetcher, "mix", "1.0"));  // new files only: no backups
  ASSERT_TRUE(a) << a.error().message();
  ASSERT_TRUE(f.run_steps(script_package(f.fetcher, "mix", "1.1")));
  auto c = f.run_steps({IniSet{.file = "reaper.ini", .section = "audio", .key = "bits", .value = "24"}}, 0);
  ASSERT_TRUE(c) << c.error().message();
  auto listed = list_journals(f.install);
  ASSERT_EQ(listed.size(), 3u);
  ASSERT_TRUE(listed[1].backup_pruned);
  ASSERT_FALSE(listed[2].backup_pruned);
  ASSERT_EQ(undoable_journal(listed), &listed[0]);
  auto undone_c = undo(listed[0], f.install);
  ASSERT_TRUE(undone_c) << undone_c.error().message();

  listed = list_journals(f.install);
  EXPECT_EQ(undoable_journal(listed), nullptr);
  const std::string kb = lvkw_test::read_file(f.res / "reaper-kb.ini");
  auto refused = undo(listed[2], f.install);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "unsupported: only the most recent change can be undone");
  EXPECT_EQ(lvkw_test::read_file(f.res / "reaper-kb.ini"), kb);
  EXPECT_EQ(lvkw_test::read_file(f.res / "Scripts/Pkg/mix.lua"), "-- mix 1.1\n");
  EXPECT_EQ(registry_entry(f.res, "mix")->version, "1.1");
  EXPECT_FALSE(list_journals(f.install)[2].undone);
}

// A record no undo could ever apply (a registry of a schema this system never
// writes, a target now behind a link) is left alone with its reason and the
// journal is done with; a failure that may pass (the action list unreadable
// for now) keeps it undoable, and a later undo finishes it.
TEST(UndoTest, LastingFailuresAreLeftAloneTransientOnesKeepTheJournal) {
  const auto steps = lvkw_test::studio_plan();
  struct Case {
    const char* name;
    std::function<void(const fs::path& res)> change;
    std::function<std::vector<std::string>(const fs::path& res)> skipped;
    bool undone;
    std::function<void(const fs::path& res, const std::string& kb_after_run)> repair;
  };
  const std::vector<Case> cases = {
      {"registry of another schema",
       [](const fs::path& res) {
         auto db = util::sqlite::Db::open(registry::Registry::db_path(res).string(), SQLITE_OPEN_READWRITE);
         ASSERT_TRUE(db);
         ASSERT_TRUE(db->exec("PRAGMA user_version = 7"));
       },
       [&](const fs::path&) {
         const std::string why = ": registry: registry schema not supported for writing";
         return std::vector<std::string>{label(steps[9]) + why, label(steps[8]) + why};
       },
       true, nullptr},
      {"new folder now behind a link",
       [](const fs::path& res) {
         fs::rename(res / "Scripts/Tools/Sub", res / "Scripts/Tools/Moved");
         fs::create_directory_symlink("Moved", res / "Scripts/Tools/Sub");
       },
       [&](const fs::path&) {
         return std::vector<std::string>{
             label(steps[11]), label(steps[8]),
             label(steps[2]) + ": target path crosses a link/junction: Scripts/Tools/Sub/added.lua"};
       },
       true, nullptr},
      {"registry replaced by a folder",
       [](const fs::path& res) {
         const fs::path db = registry::Registry::db_path(res);
         fs::rename(db, db.string() + ".away");
         fs::create_directories(db / "x");
       },
       [&](const fs::path& res) {
         const std::string why = ": " + Error::io_errno(registry::Registry::db_path(res), EISDIR).message();
         return std::vector<std::string>{label(steps[9]) + why, label(steps[8]) + why};
       },
       false,
       [](const fs::path& res, const std::string&) {
         const fs::path db = registry::Registry::db_path(res);
         fs::remove_all(db);
         fs::rename(db.string() + ".away", db);
       }},
      {"action list unreadable",
       [](const fs::path& res) {
         fs::remove(res / "reaper-kb.ini");
         fs::create_directories(res / "reaper-kb.ini/x");
       },
       [&](const fs::path& res) {
         const std::string why = ": " + Error::io_errno(res / "reaper-kb.ini", EISDIR).message();
         return std::vector<std::string>{label(steps[7]) + why, label(steps[6]) + why};
       },
       false,
       [](const fs::path& res, const std::string& kb_after_run) {
         fs::remove_all(res / "reaper-kb.ini");
         lvkw_test::write_file(res / "reaper-kb.ini", kb_after_run);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UndoFixture f;
    ASSERT_TRUE(f.run());
    const auto after_run = lvkw_test::studio_picture(f.res);
    c.change(f.res);
    Journal j = f.newest();
    auto report = undo(j, f.install);
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->skipped, c.skipped(f.res));
    EXPECT_EQ(report->reverted + report->skipped.size(), j.applied.size());
    EXPECT_EQ(f.newest().undone, c.undone);
    if (!c.repair) continue;
    c.repair(f.res, after_run.files.at("reaper-kb.ini").first);
    Journal again = f.newest();
    auto finished = undo(again, f.install);
    ASSERT_TRUE(finished) << finished.error().message();
    EXPECT_TRUE(finished->skipped.empty()) << finished->skipped.front();
    EXPECT_EQ(lvkw_test::studio_picture(f.res), f.start);
    EXPECT_TRUE(f.newest().undone);
  }
}

// A folder the run made goes again only when empty: a file the user put
// there since keeps it.
TEST(UndoTest, NewFoldersHoldingUserFilesStay) {
  UndoFixture f;
  ASSERT_TRUE(f.run());
  lvkw_test::write_file(f.res / "Scripts/Tools/Sub/mine.lua", "-- the user's\n");
  Journal j = f.newest();
  auto report = undo(j, f.install);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_TRUE(report->skipped.empty());
  auto expected = f.start;
  expected.dirs.insert("Scripts/Tools/Sub");
  expected.files["Scripts/Tools/Sub/mine.lua"] = {"-- the user's\n", 0644};
  EXPECT_EQ(lvkw_test::studio_picture(f.res), expected);
}

// Temporaries that killed writes left beside the files a run changed go
// with its undo; they belong to processes that are gone.
TEST(UndoTest, TemporariesOfKilledWritesGo) {
  UndoFixture f;
  ASSERT_TRUE(f.run());
  const std::string dead = std::to_string(lvkw_test::dead_pid());
  for (const char* file : {"reaper.ini", "reaper-kb.ini", "Scripts/Tools/tool.lua", "Scripts/Tools/Sub/added.lua"}) {
    lvkw_test::write_file(f.res / (std::string(file) + ".lvkw-tmp-" + dead + "-7"), "half");
  }
  Journal j = f.newest();
  auto report = undo(j, f.install);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_TRUE(report->skipped.empty());
  EXPECT_EQ(lvkw_test::studio_picture(f.res), f.start);
}

// One ini_set of reaper.ini run and undone, for values of every kind in
// files of both encodings: undo gives the file back byte for byte and never
// takes our own value for the user's; a value the user set since stays. The
// record carries keys beyond its usual ones only where a value does not read
// back as it was written.
TEST(UndoTest, IniValueComesBackByteForByteInEveryEncoding) {
  struct File {
    const char* name;
    std::string bytes;
  };
  const std::vector<File> files = {
      {"utf-8", "[REAPER]\nlastthemefn5=/t/Caf\xc3\xa9.ReaperTheme\nfoo=1\n"},
      {"latin-1 in the old value only", "[REAPER]\nlastthemefn5=/t/Caf\xe9.ReaperTheme\nfoo=1\n"},
      {"latin-1 in several lines, crlf",
       "[REAPER]\r\nlastthemefn5=/t/Caf\xe9.ReaperTheme\r\nlastproject=/p/Ch\xf6r.rpp\r\n"},
      {"latin-1 without the key", "[REAPER]\nlastproject=/p/Ch\xf6r.rpp\n[audio]\nx=1\n"},
  };
  struct Value {
    const char* name;
    std::string text;
    std::array<const char*, 4> extra_keys;  // per file, in the order above
  };
  const std::vector<Value> values = {
      {"ascii", "/t/Dark.ReaperTheme", {"", "latin1", "", ""}},
      {"latin-1", "/t/\xc3\x9cn.ReaperTheme", {"", "", "", ""}},
      {"outside latin-1", "/t/\xce\xa9.ReaperTheme", {"", "read_back latin1", "read_back", "read_back"}},
      // Their Latin-1 bytes C3 A9 are the UTF-8 of another letter.
      {"latin-1 letters spelling utf-8", "/t/\xc3\x83\xc2\xa9.ReaperTheme", {"", "latin1", "", ""}},
      {"blank at the end", "/t/Dark.ReaperTheme ", {"read_back", "read_back latin1", "read_back", "read_back"}},
  };
  const std::set<std::string> usual = {"undo", "file", "section", "key", "previous", "written"};
  for (const Value& v : values) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      for (const bool user_edit : {false, true}) {
        SCOPED_TRACE(fmt::format("{}, {}{}", v.name, files[i].name, user_edit ? ", edited by the user" : ""));
        lvkw_test::TempDir tmp;
        const model::Install install = lvkw_test::install_at(tmp / "res");
        const fs::path ini_path = lvkw_test::write_file(tmp / "res/reaper.ini", files[i].bytes);
        Plan plan("standard", "Theme");
        const Step step(IniSet{"reaper.ini", "REAPER", "lastthemefn5", v.text});
        plan.steps = {step};
        lvkw_test::FakeFetcher fetcher;
        ASSERT_TRUE(execute(
            plan, install, fetcher, [](const Progress&) {}, [](std::string_view) {}, 10, nullptr));
        ASSERT_NE(lvkw_test::read_file(ini_path), files[i].bytes);

        Journal j = list_journals(install).at(0);
        ASSERT_EQ(j.applied.size(), 1u);
        std::string extra;
        const util::json::Json record = to_json(j.applied[0].undo);
        for (const auto& [key, value] : record.items()) {
          if (!usual.contains(key)) extra += (extra.empty() ? "" : " ") + key;
        }
        EXPECT_EQ(extra, v.extra_keys[i]);

        std::string expected = files[i].bytes;
        if (user_edit) {
          const auto now = util::ini_text::read_shared_ini_enc(ini_path);
          ASSERT_TRUE(now);
          expected = util::ini_text::encode_ini(
              util::ini_text::ini_set(now->text, "REAPER", "lastthemefn5", "/t/Mine.ReaperTheme"), now->latin1);
          lvkw_test::write_file(ini_path, expected);
        }
        auto report = undo(j, install);
        ASSERT_TRUE(report) << report.error().message();
        EXPECT_EQ(report->reverted, user_edit ? 0u : 1u);
        EXPECT_EQ(report->skipped, user_edit ? std::vector<std::string>{label(step)} : std::vector<std::string>{});
        EXPECT_EQ(lvkw_test::read_file(ini_path), expected);
      }
    }
  }
}

TEST(UndoTest, Refusals) {
  UndoFixture f;
  ASSERT_TRUE(f.run());
  Journal real = f.newest();
  struct Case {
    const char* name;
    std::function<void(Journal&)> change;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"undone and pruned", [](Journal& j) { j.undone = j.backup_pruned = true; }, "journal already undone"},
      {"pruned", [](Journal& j) { j.backup_pruned = true; }, "unsupported: backup of this change was pruned"},
      {"untrusted", [](Journal& j) { j.trusted = false; }, "unsupported: journal id does not match its file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Journal j = real;
    c.change(j);
    auto r = undo(j, f.install);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
  }
  // A newer undoable run blocks the older one; an untrusted journal that
  // sorts newest blocks nothing.
  lvkw_test::write_file(app_dir(f.res) / kJournalDirName / "zzz.json",
                        journal_to_text(Journal{"99991231-235959-999-ffff-ff", "t", "standard", "x",
                                                {{Step(IniSet{"reaper.ini", "a", "b", "c"}), UndoNone{}}}}));
  Journal newer = f.planted({{Step(IniSet{"reaper.ini", "a", "b", "c"}), UndoNone{}}});
  auto blocked = undo(real, f.install);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message(), "unsupported: only the most recent change can be undone");
  auto untrusted = list_journals(f.install).front();
  ASSERT_FALSE(untrusted.trusted);
  EXPECT_FALSE(undo(untrusted, f.install));
  ASSERT_TRUE(undo(newer, f.install));
  auto real_now = undo(real, f.install);
  ASSERT_TRUE(real_now) << real_now.error().message();
  EXPECT_EQ(lvkw_test::studio_picture(f.res), f.start);
}

TEST(UndoTest, ReaperRunningIsRefusedBeforeAnyChange) {
  UndoFixture f;
  auto reaper = lvkw_test::make_fake_reaper(f.tmp / "REAPER", {.portable = true});
  f.install.program_dir = reaper.program_dir;
  ASSERT_TRUE(f.run());
  const auto after_run = lvkw_test::studio_picture(f.res);
  lvkw_test::RunningReaper proc(reaper.program_dir);
  Journal j = f.newest();
  auto r = undo(j, f.install);
  const auto child = proc.pid();
  proc.stop();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::ReaperRunning);
  EXPECT_EQ(r.error().message(), fmt::format("REAPER is running (pid {}); close it first", child));
  EXPECT_EQ(lvkw_test::studio_picture(f.res), after_run);
}

TEST(UndoTest, PlantedRecordsAreRefused) {
  const std::string id = "20300101-000000-000-0001-00";
  struct Case {
    const char* name;
    UndoInfo record;
    std::string error;
  };
  const auto res_text = [](const UndoFixture& f, std::string rel) { return model::path_text(f.res / rel); };
  for (int i = 0; i < 5; ++i) {
    UndoFixture f;
    const std::vector<Case> cases = {
        {"backup outside", RestoreBackup{"reaper.ini", res_text(f, "elsewhere/reaper.ini"), std::nullopt},
         "unsafe path in journal: " + res_text(f, "elsewhere/reaper.ini")},
        {"target climbs out", DeleteNew{"../x.lua", "00"}, "unsafe target path: ../x.lua"},
        {"line break in previous", IniRestore{"reaper.ini", "REAPER", "title", "x\r\n[evil]", "caf\xc3\xa9"},
         "unsafe text in journal: previous"},
        {"line break in line", KbRestoreLine{{"SCR 4 0 RSx \"a\" \"b\"\nKEY 1 2 3 4"}}, "unsafe text in journal: lines"},
        {"program folder elsewhere",
         ProgramDirDiff{model::path_text(f.tmp / "other"), res_text(f, "LV-Kestrelwarden/backup/" + id + "/program"),
                        {}, {{"x", ""}}, {}, {}},
         "unsafe path in journal: " + model::path_text(f.tmp / "other")},
    };
    const Case& c = cases[static_cast<std::size_t>(i)];
    SCOPED_TRACE(c.name);
    Journal j = f.planted({{Step(RemoveFile{"x"}), c.record}}, id);
    auto report = undo(j, f.install);
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->skipped, std::vector<std::string>{label(Step(RemoveFile{"x"})) + ": " + c.error});
    EXPECT_EQ(report->reverted, 0u);
    EXPECT_EQ(lvkw_test::studio_picture(f.res), f.start);
    // No later undo could apply the record either: the journal is done with.
    EXPECT_TRUE(f.newest().undone);
  }
}

TEST(UndoTest, StaleRegistryJournalsDoNotStopUndo) {
  UndoFixture f;
  ASSERT_TRUE(f.run());
  // A "-journal" of zeros beside an idle database.
  lvkw_test::write_file(registry::Registry::db_path(f.res).string() + "-journal", std::string(4096, '\0'));
  Journal j = f.newest();
  auto report = undo(j, f.install);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_TRUE(report->skipped.empty()) << report->skipped.front();
  EXPECT_EQ(lvkw_test::studio_picture(f.res), f.start);
}

TEST(UndoTest, EmptyJournal) {
  UndoFixture f;
  Journal j = f.planted({});
  auto report = undo(j, f.install);
  ASSERT_TRUE(report);
  EXPECT_EQ(*report, (UndoReport{0, {}}));
  EXPECT_TRUE(f.newest().undone);
  EXPECT_EQ(util::json::compact(to_json(*report)), R"({"reverted":0,"skipped":[]})");
}

}  // namespace
}  // namespace lvkw_core::exec
