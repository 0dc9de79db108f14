// Hostile inputs against the whole installation: each row plants what an
// index, a journal, a record file, a backup folder, an archive or the update
// record could hold, runs the code that reads it, and then compares the whole
// test folder with its picture from before. Only the folders the row names
// may differ; a sentinel folder `outside/` (reached from the resource folder
// as "../../outside" and through the link Scripts/out) must never change.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/backup/create.hpp"
#include "core/backup/listing.hpp"
#include "core/backup/manifest.hpp"
#include "core/backup/restore.hpp"
#include "core/exec/exec.hpp"
#include "core/exec/extract.hpp"
#include "core/exec/journals.hpp"
#include "core/exec/run.hpp"
#include "core/exec/state.hpp"
#include "core/exec/undo.hpp"
#include "core/net/net.hpp"
#include "core/paths.hpp"
#include "core/planner/planner.hpp"
#include "core/reaper_install/install.hpp"
#include "core/registry/reapack_ini.hpp"
#include "core/registry/registry.hpp"
#include "core/repos.hpp"
#include "core/selfupdate/state.hpp"
#include "core/sources/reapack_index.hpp"
#include "tests/support/components.hpp"
#include "tests/support/fake_fetcher.hpp"
#include "tests/support/hostile_zip.hpp"
#include "tests/support/plan_input.hpp"
#include "tests/support/studio.hpp"
#include "tests/support/tar_xz.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tree_snapshot.hpp"

namespace lvkw_core {
namespace {

namespace fs = std::filesystem;
using lvkw_test::read_file;
using lvkw_test::tar_dir;
using lvkw_test::tar_file;
using lvkw_test::tar_symlink;
using lvkw_test::TarEntry;
using plan::Journal;
using plan::Step;

// Paths below the test folder.
const std::string kRes = "home/REAPER";
// Built from kRes, so it has to stay below it: objects at namespace scope in one file are
// initialised in the order they are defined. The value is relative, because the rows join it to
// the test folder or hand it to TempDir::write.
const std::string kApp = kRes + "/LV-Kestrelwarden";
// The exact bytes of outside/victim. Records that name this file carry the hash of these bytes, so
// a refusal can't be put down to a hash that doesn't match: the path alone has to cause it.
const std::string kVictim = "victim bytes\n";
// One run id shared by the planted journal, its file name and the stage and backup folders, so
// that a planted record agrees with itself wherever a row isn't about a mismatch.
const std::string kRunId = "20300101-000000-000-0001-00";

// A fresh test folder: HOME and XDG folders, an installation at
// home/REAPER (the studio), `outside/` with sentinels, and Scripts/out
// linked to `outside/`.
struct World {
  // Has to be the first member: root, res, outside and install are initialised from it in the
  // order of declaration. It is also destroyed last, after everything that points into its folder.
  lvkw_test::TempDir tmp;
  fs::path root = tmp.path();
  fs::path res = tmp / kRes;
  fs::path outside = tmp / "outside";
  // Built before the constructor body runs. The body depends on that, because creating the link
  // Scripts/out needs the Scripts folder of the studio to exist already.
  model::Install install = lvkw_test::make_studio(res);
  lvkw_test::FakeFetcher fetcher;

  // Each file under outside/ has its own text, so a file that was swapped or overwritten can be
  // told from an untouched one. The nested deep/y gives the rows something to lose when a folder
  // is removed through a link.
  World() {
    tmp.write("outside/victim", kVictim);
    tmp.write("outside/x", "x sentinel\n");
    tmp.write("outside/deep/y", "y sentinel\n");
    // Gives the rows a way out of the installation that doesn't show in the text of a path:
    // "Scripts/out/victim" has no ".." and isn't absolute, yet it ends at outside/victim. Only
    // code that looks at the disk can tell.
    fs::create_directory_symlink(outside, res / "Scripts/out");
  }

  // Planted records and expected messages both spell absolute paths through this one function, so
  // that a message can be compared with the path as a whole text.
  std::string text(const fs::path& p) const { return model::path_text(p); }

  // Hands the steps straight to the executor without the planner, so a row can try a step that the
  // planner would have refused. Progress and log lines are dropped. `keep_backups` matters to the
  // linked root rows, which pass 0 to ask for every older backup to be pruned.
  Result<Journal> run(std::vector<Step> steps, std::uint32_t keep_backups = 10) const {
    plan::Plan p("standard", "hostile");
    p.steps = std::move(steps);
    return exec::execute(
        p, install, fetcher, [](const exec::Progress&) {}, [](std::string_view) {}, keep_backups, nullptr);
  }

  // A run that downloads `body` and places it at `target`.
  Result<Journal> place(const std::string& target) {
    // The served bytes and the hash in both steps come from the same text. The download therefore
    // matches, and the only thing left to object to is `target`.
    const std::string body = "-- placed\n";
    fetcher.serve("https://files.example/placed.lua", body);
    const std::string sha = net::sha256_hex(body);
    return run({plan::Download{.url = "https://files.example/placed.lua",
                               .sha256 = sha,
                               .stage = "placed.lua",
                               .size_hint = std::nullopt},
                plan::PlaceFile{.stage = "placed.lua", .target = target, .sha256 = sha}});
  }

  // Writes a journal of `applied` under `file` ("<id>.json" unless told).
  void plant_journal(std::vector<plan::AppliedStep> applied, const std::string& id = kRunId,
                     std::string file = "") const {
    // The id inside the journal and the name of its file are set apart from each other, which lets
    // two rows make them disagree. The install_id is the studio's own, so the journal isn't
    // foreign to the installation that undoes it.
    Journal j;
    j.id = id;
    j.time = "2030-01-01T00:00:00Z";
    j.install_id = install.id;
    j.title = "planted";
    j.applied = std::move(applied);
    if (file.empty()) file = id + ".json";
    // Goes through the program's own journal writer, so the text has the form its reader expects.
    // The file is written by path: if the journal folder is already a link, the journal lands in
    // the folder behind it.
    tmp.write(kApp + "/journal/" + file, plan::journal_to_text(j));
  }

  // Undoes the newest listed journal.
  Result<exec::UndoReport> undo_newest() const {
    // EXPECT notes an empty list but doesn't stop, and ASSERT can't be used in a function that
    // returns a value. The early return keeps front() from being called on an empty list and hands
    // the caller an error instead.
    auto all = exec::list_journals(install);
    EXPECT_FALSE(all.empty());
    if (all.empty()) return std::unexpected(Error::other("no journal"));
    return exec::undo(all.front(), install);
  }
};

// Compares the whole message, so the right refusal for the wrong path still fails. The ASSERT
// comes first because error() may not be read from a result that holds a value. It leaves only
// this helper; the calling row goes on with its next check.
template <class T>
void expect_refused(const Result<T>& r, const std::string& message) {
  ASSERT_FALSE(r.has_value()) << "accepted, expected: " << message;
  EXPECT_EQ(r.error().message(), message);
}

// One case of the table. `plant` may be null and its changes are part of the first picture; `act`
// has to be set, and what it changes is judged. Both take the World because absolute paths are
// known only once the test folder exists, so the functions must build their texts from it and not
// beforehand.
struct Row {
  std::string name;
  std::vector<std::string> allowed;   // folders below the root that may change
  std::function<void(World&)> plant;  // before the picture
  std::function<void(World&)> act;
};

// ---- index targets ------------------------------------------------------------

Row target_row(std::string name, std::function<std::string(const World&)> target, std::string message_head,
               std::function<void(World&)> plant = nullptr) {
  // Tries one target three ways: placed by a run, removed by a run and, for a target that is
  // unsafe by its text, installed through the planner. `target` and `message_head` are captured by
  // value, since the row outlives this call.
  return {std::move(name), {kApp}, std::move(plant), [target, message_head](World& w) {
            const std::string t = target(w);
            expect_refused(w.place(t), message_head + t);
            // Removing has to be refused with the same message as placing. A check made only where
            // files are written would still let a plan delete a file outside.
            expect_refused(w.run({plan::RemoveFile{t}}), message_head + t);
            // The planner refuses what an index names outside the folder.
            if (message_head.starts_with("unsafe")) {
              // Only for targets whose text gives them away. The rows about links are left out, as
              // their path looks ordinary without the disk. The planner wraps the message: where
              // the run says "unsafe target path: ../../outside/x", the planner says "unsupported:
              // unsafe target path: ../../outside/x".
              lvkw_test::PlanInputBuilder b(w.res);
              b.package("pkg:Idx/Cat/evil.lua", lvkw_test::third_party_index("Idx"), {lvkw_test::release("1.0", {t})});
              b.row("pkg:Idx/Cat/evil.lua", model::Status::NotInstalled);
              const std::vector<std::string> ids{"pkg:Idx/Cat/evil.lua"};
              expect_refused(planner::plan_action(b.input(), planner::Action::Install, ids),
                             "unsupported: unsafe target path: " + t);
            }
          }};
}

// A third-party index naming files outside, from its own text to a run of
// the plan made from it: such sources never become targets, the rest is
// installed where it belongs.
const std::string kEvilIndex = R"(<?xml version="1.0" encoding="utf-8"?>
<index version="1" name="Evil">
  <category name="Cat">
    <reapack name="evil.lua" type="script">
      <version name="1.0" author="x" time="2026-01-01T00:00:00Z">
        <source file="evil.lua">https://files.example/evil.lua</source>
        <source file="../../../../../outside/x">https://files.example/climb</source>
        <source file="../../../../../../../outside/x">https://files.example/climb-far</source>
        <source file="/abs/x">https://files.example/abs</source>
        <source file="..\..\..\..\..\outside\x">https://files.example/back</source>
      </version>
    </reapack>
  </category>
</index>)";

// Allows changes in the whole resource folder, because here the plan does succeed and places
// files. What lies beside that folder, outside/ included, is still compared.
Row index_row() {
  return {"index_targets", {kRes}, nullptr, [](World& w) {
            auto index = sources::reapack_index::parse(kEvilIndex);
            ASSERT_TRUE(index) << index.error().message();
            lvkw_test::PlanInputBuilder b(w.res);
            // Turns the parsed index into components as targets for this installation. This is the
            // step that has to drop the climbing sources; the planner and the run below only see
            // what it lets through.
            b.components = sources::reapack_index::to_components(*index, "https://repo.example/Evil/index.xml",
                                                                 model::Platform::LinuxX86_64, false, {});
            ASSERT_EQ(b.components.size(), 1u);
            std::vector<std::string> targets;
            for (const auto& a : b.components[0].releases.at(0).artifacts) targets.push_back(a.target);
            // Of five sources two become targets. "/abs/x" loses its leading slash and lands below
            // the category. "../../../../../outside/x" is dropped: from Scripts/Evil/Cat three
            // steps up reach the resource folder and two more pass REAPER and home, which would be
            // exactly outside/x in the test folder. The same path with backslashes is dropped as
            // well.
            EXPECT_EQ(targets, (std::vector<std::string>{"Scripts/Evil/Cat/evil.lua", "Scripts/Evil/Cat/abs/x"}));
            const std::string id = b.components[0].id;
            b.row(id, model::Status::NotInstalled);
            const std::vector<std::string> ids{id};
            auto planned = planner::plan_action(b.input(), planner::Action::Install, ids);
            ASSERT_TRUE(planned) << planned.error().message();
            // All five addresses are served, those of the dropped sources too. If one of them did
            // become a target, its download would succeed and the misplaced file would show,
            // instead of the run ending on a failed download.
            for (const std::string url : {"evil.lua", "climb", "climb-far", "abs", "back"}) {
              w.fetcher.serve("https://files.example/" + url, "-- " + url + "\n");
            }
            auto ran = w.run(planned->steps);
            ASSERT_TRUE(ran) << ran.error().message();
            EXPECT_EQ(read_file(w.res / "Scripts/Evil/Cat/evil.lua"), "-- evil.lua\n");
            // "climb" would have replaced this text with "-- climb\n", so the file still holding
            // its sentinel shows that the source was never written.
            EXPECT_EQ(read_file(w.outside / "x"), "x sentinel\n");
          }};
}

// ---- repositories ---------------------------------------------------------------

Row remote_row(std::string name, std::string remote, std::string url) {
  // Offers the same name and address to three entries in turn: planning the addition, editing the
  // ini file directly, and running the step. Each has to refuse on its own, since the later ones
  // can be reached without the first. Only the kind of error is compared, not its text.
  return {std::move(name), {kApp}, nullptr, [remote, url](World& w) {
            repos::Repo repo;
            repo.name = remote;
            repo.url = url;
            // The id is derived from the address as given, line break included, so the repo is
            // consistent and the refusal has to come from the name or the address.
            repo.id = repos::repo_id(url);
            auto planned = repos::plan_add_to_reapack(w.install, repo);
            ASSERT_FALSE(planned);
            EXPECT_EQ(planned.error().kind(), Error::Kind::Registry);
            auto ensured = registry::reapack_ini_ensure_remote(w.res, remote, url);
            ASSERT_FALSE(ensured);
            EXPECT_EQ(ensured.error().kind(), Error::Kind::Registry);
            // A line break in either field would end the remote's line in reapack.ini and start
            // another. With only the manager's own folder allowed to change, an ini file written
            // before the error would show up in the comparison.
            auto ran = w.run({plan::ReapackRemote{.name = remote, .url = url}});
            ASSERT_FALSE(ran);
            EXPECT_EQ(ran.error().kind(), Error::Kind::Registry);
          }};
}

// ---- planted journals -----------------------------------------------------------

Row journal_row(std::string name, std::function<plan::UndoInfo(const World&)> record,
                std::function<std::string(const World&)> skipped) {
  // For records that undo has to turn down one by one. `record` builds the undo information,
  // `skipped` the reason expected for it; both get the World because some of them hold absolute
  // paths.
  return {std::move(name),
          {kApp},
          [record](World& w) {
            // The step serves as a label here: undo acts on the record beside it, and
            // RemoveFile{"x"} is where the "Remove x" in the expected line comes from.
            w.plant_journal({{Step(plan::RemoveFile{"x"}), record(w)}});
          },
          [skipped](World& w) {
            // A refused record isn't a failed undo. The call succeeds, counts nothing as reverted
            // and reports one skipped line made of the step's label and the reason, such as
            // "Remove x: unsafe target path: ../../outside/victim".
            auto report = w.undo_newest();
            ASSERT_TRUE(report) << report.error().message();
            EXPECT_EQ(report->reverted, 0u);
            ASSERT_EQ(report->skipped.size(), 1u);
            EXPECT_EQ(report->skipped[0], "Remove x: " + skipped(w));
          }};
}

// ---- linked work folders --------------------------------------------------------

const std::string kStaleId = "20200101-000000-000-0001-01";

// A work root (stage, backup or journal) that is a link to a folder of the
// user's, which holds entries named like runs and others. A run that would
// back up the studio's tool script and prune every older backup, and the
// undo of a journal that would delete that script, both refuse with the
// root named; nothing reaches the folder.
Row linked_root_row(const std::string& root) {
  // Only the run lock may change: both the run and the undo have to stop before they write a
  // stage, a backup or a journal, also in the two work folders that aren't links.
  return {"linked_" + root + "_root",
          {kApp + "/run.lock"},
          [root](World& w) {
            // Three kinds of entry: a folder and a file whose names aren't run ids, and a folder
            // named like an old run. The last one is what clearing old stages or pruning old
            // backups would pick if the link were followed.
            w.tmp.write("outside/linked/my-project/song.rpp", "song\n");
            w.tmp.write("outside/linked/notes.txt", "notes\n");
            w.tmp.write("outside/linked/" + kStaleId + "/files/song.rpp", "old song\n");
            fs::create_directories(w.res / "LV-Kestrelwarden");
            // The link has to be made before the journal is planted. For the root "journal",
            // planting first would create a real folder of that name and leave no room for the
            // link; in this order the journal is written into outside/linked, ahead of the first
            // picture.
            fs::create_directory_symlink(w.outside / "linked", w.res / "LV-Kestrelwarden" / root);
            w.plant_journal({{Step(plan::PlaceFile{"s", "Scripts/Tools/tool.lua", ""}),
                              plan::DeleteNew{"Scripts/Tools/tool.lua", net::sha256_hex("-- tool 1.0\n")}}});
          },
          [root](World& w) {
            // The text after the path is the system's message for ELOOP, the error Linux gives
            // when a path that may not be a link turns out to be one. The message names the root
            // itself, not an entry in it.
            const std::string refused =
                "io " + w.text(w.res / "LV-Kestrelwarden" / root) + ": Too many levels of symbolic links";
            // Differs from the installed "-- tool 1.0\n", so the update replaces a file and would
            // need a backup of it.
            const std::string body = "-- tool 2.0\n";
            w.fetcher.serve("https://files.example/tool.lua", body);
            const std::string sha = net::sha256_hex(body);
            const std::vector<Step> update = {
                plan::Download{.url = "https://files.example/tool.lua",
                               .sha256 = sha,
                               .stage = "tool.lua",
                               .size_hint = std::nullopt},
                plan::PlaceFile{.stage = "tool.lua", .target = "Scripts/Tools/tool.lua", .sha256 = sha}};
            // Keeps 0 backups, so that a run which got through would have reason to prune the
            // folder named like an old run behind the link.
            expect_refused(w.run(update, 0), refused);
            // undo_newest needs a journal in the list, so with the root "journal" the listing
            // still reads through the link and it is undo that refuses. The planted record carries
            // the tool script's true hash; without the refusal nothing about the hash would keep
            // the script from being deleted.
            expect_refused(w.undo_newest(), refused);
            EXPECT_EQ(read_file(w.res / "Scripts/Tools/tool.lua"), "-- tool 1.0\n");
          }};
}

// Entries of the stage root: those named like runs are what killed runs
// left and go, a link among them or inside them only as a link; anything
// else is not ours and stays.
Row stage_entries_row() {
  // Covers links at three places: inside a leftover run folder, as an entry named like a run, and
  // as an entry with another name. The first two have to go and the last has to stay, all without
  // touching what they point to.
  return {"links_inside_the_stage_root",
          {kApp},
          [](World& w) {
            const fs::path stage = w.res / "LV-Kestrelwarden/stage";
            fs::create_directories(stage / kStaleId);
            fs::create_directory_symlink(w.outside / "deep", stage / kStaleId / "deep");
            fs::create_symlink(w.outside / "victim", stage / kStaleId / "victim");
            // Here the entry named like a run is itself a link to outside/. Removing it as if it
            // were a folder would empty the sentinel folder, which the comparison of pictures
            // would report.
            fs::create_directory_symlink(w.outside, stage / "20200101-000000-000-0001-02");
            fs::create_directory_symlink(w.outside, stage / "linked");
            w.tmp.write(kApp + "/stage/notes.txt", "notes\n");
          },
          [](World& w) {
            // A plan without steps is enough, as a run clears leftovers in the stage root whatever
            // it goes on to do. What remains afterwards are the two entries whose names aren't run
            // ids.
            ASSERT_TRUE(w.run({}));
            EXPECT_EQ(lvkw_test::names_in(w.res / "LV-Kestrelwarden/stage"),
                      (std::vector<std::string>{"linked", "notes.txt"}));
          }};
}

// ---- record files listing a path outside ----------------------------------------

const std::string kVictimId = "pkg:Studio/Tools/victim.lua";

// The registry entry and the run state record of one package list `listed`
// beside a file of its own.
void plant_victim_records(World& w, const std::string& listed) {
  // The package's own file is listed beside `listed`, so that the record looks like that of an
  // installed package and differs from an ordinary one by a single path.
  lvkw_test::register_entries(
      w.res, {lvkw_test::reg_spec("Studio", "Tools", "victim.lua", "1.0", {listed, "Scripts/Tools/victim.lua"})});
  // Loads the state and adds to it, which keeps whatever the studio had recorded. value() throws
  // if the state can't be read, so the row fails here and doesn't go on with a half-made setup.
  auto state = exec::load_state_strict(w.res).value();
  using util::json::Json;
  // Each file is an array with the path as its first item, the item recorded_files() takes out
  // again.
  state[kVictimId] =
      Json::object({{"files", Json::array({Json::array({listed, ""}), Json::array({"Scripts/Tools/victim.lua", ""})})},
                    {"time", ""},
                    {"version", "1.0"}});
  ASSERT_TRUE(exec::save_state(w.res, state));
}

// The files the registry entry lists, else those of the run state record, as
// the plan commands look them up.
std::vector<std::string> recorded_files(const World& w, bool from_registry) {
  // Lets one row body test both sources of old files. The two places are read through different
  // code, so a path has to be refused whichever of them it came from.
  std::vector<std::string> out;
  if (from_registry) {
    auto opened = registry::Registry::open(w.res, false);
    EXPECT_TRUE(opened && *opened);
    auto found = (**opened).find("Studio", "Tools", "victim.lua");
    // Two conditions in one: the lookup worked, and it found an entry. An error and a missing
    // package are different results here.
    EXPECT_TRUE(found && *found);
    for (const auto& f : (*found)->files) out.push_back(f.path);
  } else {
    const auto state = exec::load_state(w.install).value();
    for (const auto& pair : state.at(kVictimId).at("files")) out.push_back(pair.at(0).get<std::string>());
  }
  return out;
}

// Plans `action` for the package and runs the plan; `refusal` is the
// planner's error, or the run's when the planner cannot see the danger.
Row victim_row(std::string name, planner::Action action, bool from_registry, std::string listed, std::string refusal) {
  // A repair may place the package's own file before the run stops.
  return {std::move(name),
          {kApp, kRes + "/Scripts/Tools/victim.lua"},
          [listed](World& w) { plant_victim_records(w, listed); },
          [action, from_registry, refusal](World& w) {
            // Builds the planner's input by hand: an installed package at version 1.0, the files
            // its record lists and the state of its file on disk. The release itself names only
            // the package's own file, so the foreign path can reach the plan through old_files
            // alone.
            lvkw_test::PlanInputBuilder b(w.res);
            b.package(kVictimId, lvkw_test::third_party_index("Studio"),
                      {lvkw_test::release("1.0", {"Scripts/Tools/victim.lua"})});
            b.row(kVictimId, model::Status::UpToDate, "1.0");
            b.old_files[kVictimId] = recorded_files(w, from_registry);
            // A SHA-256 text has 64 digits, so "00" can't equal the hash of the release's file,
            // and the file counts as differing from it.
            b.file_hashes["Scripts/Tools/victim.lua"] = "00";
            const std::vector<std::string> ids{kVictimId};
            auto planned = planner::plan_action(b.input(), action, ids);
            // The start of `refusal` says who has to refuse. "../../outside/victim" is visible in
            // the text, so the planner turns it down and there is no plan to run.
            // "Scripts/out/victim" looks like any path in the folder; the planner accepts it and
            // the run has to find the link.
            if (refusal.starts_with("unsupported:")) {
              expect_refused(planned, refusal);
              return;
            }
            ASSERT_TRUE(planned) << planned.error().message();
            // Gives a repair its download, so that the run can get as far as the path behind the
            // link and doesn't stop earlier for want of a file.
            w.fetcher.serve("https://files.example/Scripts/Tools/victim.lua", "-- victim.lua\n");
            expect_refused(w.run(planned->steps), refusal);
          }};
}

// ---- backup names --------------------------------------------------------------

const std::string kBackups = "home/backups";
// Lies outside the backup folder, so a zip file that is merely dropped into kBackups gets no entry
// here. This is why copies and planted archives count as not made by this manager.
const std::string kRegister = "home/data/backups.json";

// Puts a readable archive behind every name tried later: "../x.zip" from home/backups is
// home/x.zip, "a/b.zip" is in a subfolder, "x.zip" is a link. A refusal therefore can't come from
// a file that is missing or no archive.
void plant_backups(World& w) {
  auto made = backup::create(w.install, w.tmp / kBackups, w.tmp / kRegister, "manual", nullptr);
  ASSERT_TRUE(made) << made.error().message();
  const fs::path real = w.tmp / kBackups / made->id;
  fs::copy_file(real, w.outside / "victim.zip");
  fs::copy_file(real, w.tmp / "home/x.zip");
  fs::create_directories(w.tmp / kBackups / "a");
  fs::copy_file(real, w.tmp / kBackups / "a/b.zip");
  fs::create_symlink(w.outside / "victim.zip", w.tmp / kBackups / "x.zip");
}

// The names are tried in an order that matters: the link is restored from before it is deleted,
// since deleting removes it for good.
void act_on_backup_names(World& w) {
  const fs::path root = w.tmp / kBackups;
  const fs::path reg = w.tmp / kRegister;
  const auto listed = backup::list(root, reg, w.install.id);
  // Four archives can be reached from the backup folder by name, but only the one that was created
  // is listed: neither the link nor the copy in the subfolder counts as a backup.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_NE(listed[0].id, "x.zip");
  for (const std::string name : {"../x.zip", "a/b.zip"}) {
    expect_refused(backup::delete_(root, reg, name), "unsupported: invalid backup name");
    // Passes true, the user's confirmation, to show that confirming an archive doesn't open the
    // way to a name with a folder in it. The name is judged first.
    expect_refused(backup::restore(w.install, root, reg, name, true, nullptr), "unsupported: invalid backup name");
  }
  // A link is followed to the archive, which then needs the user's trust.
  expect_refused(backup::restore(w.install, root, reg, "x.zip", false, nullptr),
                 "unsupported: this archive was not made by this manager on this computer; confirm that you trust it "
                 "to restore it");
  // The link is no backup of ours; deleting it may only ever remove the link.
  auto deleted = backup::delete_(root, reg, "x.zip");
  // Deleting succeeds here, in contrast to the names above. symlink_status looks at the link
  // itself; plain exists() would follow it and give the same answer for a link whose archive had
  // been deleted. That outside/victim.zip is still there is left to the comparison of pictures.
  ASSERT_TRUE(deleted) << deleted.error().message();
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "x.zip")));
}

// ---- trusted archives with hostile entries ---------------------------------------

struct RestoreCase {
  // The cases fill these fields by position, so a new field belongs at the end, with a default.
  std::string name;
  std::function<lvkw_test::HostileEntry(const World&)> entry;
  // The report's line for the entry; "" when it is restored.
  std::function<std::string(const World&)> failed;
  // A case adds here only what its own entry may legitimately create, such as the file it
  // restores. An entry that is refused adds nothing.
  std::vector<std::string> allowed = {};  // besides the good file, the backup folder, the register's folder and the run lock
  std::string backups = kBackups;
  std::function<void(World&)> plant = nullptr;
  // Needed where the allowed folders would hide a change. "into_the_backup_folder" keeps its
  // backups in the resource folder and may change all of Backups, so a stray Backups/x.zip would
  // pass the comparison; only this check sees it.
  std::function<void(const World&)> check = nullptr;  // after the restore
};

// Written straight into the backup folder and not entered in the register, which is why the
// restore below has to be confirmed.
const std::string kForeign = "2030-01-01_00-00-00_foreign.zip";

// Makes an archive that is right in everything but one entry, then restores it with the user's
// confirmation. The confirmation covers the archive as a whole; each entry still has to be judged
// by its own path.
Row restore_row(RestoreCase c) {
  // A restore holds the installation's run lock, as runs and undo do.
  std::vector<std::string> allowed = {kRes + "/Scripts/Tools/tool.lua", c.backups, "home/data", kApp + "/run.lock"};
  allowed.insert(allowed.end(), c.allowed.begin(), c.allowed.end());
  return {"restore_" + c.name, allowed,
          [c](World& w) {
            if (c.plant) c.plant(w);
            // The manifest names this installation and its folder, and counts two files: the tool
            // script and the entry under test. With all of that matching, the entry is the one
            // thing in the archive to object to.
            backup::Manifest m;
            m.created = "2030-01-01T00:00:00Z";
            m.kind = "manual";
            m.label = "REAPER";
            m.install_id = w.install.id;
            m.source = w.text(w.res);
            m.files = 2;
            auto text = backup::manifest_text(m);
            ASSERT_TRUE(text);
            fs::create_directories(w.tmp / c.backups);
            // The good file comes with the entry under test so that the row can tell a refused
            // entry from a refused archive: the restore has to succeed, replace the tool script
            // and name the other entry in its report.
            lvkw_test::make_hostile_zip(w.tmp / c.backups / kForeign,
                                        {{.name = std::string(backup::kManifestName), .data = *text},
                                         {.name = "Scripts/Tools/tool.lua", .data = "-- restored\n"},
                                         c.entry(w)});
          },
          [c](World& w) {
            auto r = backup::restore(w.install, w.tmp / c.backups, w.tmp / kRegister, kForeign, true, nullptr);
            ASSERT_TRUE(r) << r.error().message();
            EXPECT_EQ(read_file(w.res / "Scripts/Tools/tool.lua"), "-- restored\n");
            const std::string failed = c.failed(w);
            // Compares the complete list, so it also fails when the good file is reported or an
            // entry is named twice. An empty text from `failed` means that no line at all is
            // expected.
            EXPECT_EQ(r->failed, failed.empty() ? std::vector<std::string>{} : std::vector<std::string>{failed});
            if (c.check) c.check(w);
          }};
}

lvkw_test::HostileEntry named(std::string name) { return {.name = std::move(name), .data = "evil\n"}; }

// Entries that are refused by their text, by the link they pass through or by belonging to the
// manager's own folders, and two that are restored but must not write through or create a link.
// The name with a NUL is built with its length, as std::string would otherwise end it at the NUL.
// "state_any_case" shows that the manager's folder is recognised in lower case too.
std::vector<RestoreCase> restore_cases() {
  const auto unsafe = [](std::string shown) { return [shown](const World&) { return shown + ": unsafe path"; }; };
  return {
      {"climbing_out", [](const World&) { return named("../../outside/x"); }, unsafe("../../outside/x")},
      {"absolute", [](const World& w) { return named(w.text(w.outside / "x")); },
       [](const World& w) { return w.text(w.outside / "x") + ": unsafe path"; }},
      {"dot_dot_inside", [](const World&) { return named("a/../../../outside/x"); }, unsafe("a/../../../outside/x")},
      {"empty", [](const World&) { return named(""); }, unsafe("")},
      {"dot", [](const World&) { return named("."); }, unsafe(".")},
      {"nul", [](const World&) { return named(std::string("Scripts/x\0/../../../outside/x", 30)); },
       unsafe(std::string("Scripts/x\0/../../../outside/x", 30))},
      {"drive", [](const World&) { return named("C:x"); }, unsafe("C:x")},
      {"backslash", [](const World&) { return named("a\\b"); }, unsafe("a\\b")},
      {"journal", [](const World&) { return named("LV-Kestrelwarden/journal/" + kRunId + ".json"); },
       unsafe("LV-Kestrelwarden/journal/" + kRunId + ".json")},
      {"state_any_case", [](const World&) { return named("lv-kestrelwarden/state.json"); },
       unsafe("lv-kestrelwarden/state.json")},
      {"into_the_backup_folder",
       [](const World&) { return named("Backups/x.zip"); },
       unsafe("Backups/x.zip"),
       {},
       kRes + "/Backups",
       nullptr,
       [](const World& w) { EXPECT_FALSE(fs::exists(fs::symlink_status(w.res / "Backups/x.zip"))); }},
      {"through_a_link", [](const World&) { return named("Scripts/out/x"); },
       [](const World&) { return std::string("Scripts/out/x: path crosses a link"); }},
      {"planted_temporary_link",
       [](const World&) { return named("Scripts/tool.lua"); },
       [](const World&) { return std::string(); },
       {kRes + "/Scripts/tool.lua", kRes + "/Scripts/tool.lvkw-restore"},
       kBackups,
       [](World& w) { fs::create_symlink(w.outside / "victim", w.res / "Scripts/tool.lvkw-restore"); },
       [](const World& w) {
         // A link waits at the temporary name used for this file. The text has to arrive in
         // tool.lua, while outside/victim, where the link leads, keeps its bytes; the test body
         // checks that for every row.
         EXPECT_EQ(read_file(w.res / "Scripts/tool.lua"), "evil\n");
         // The temporary name is gone afterwards, whether as a link or as a file, since
         // symlink_status would also find a link that leads nowhere.
         EXPECT_FALSE(fs::exists(fs::symlink_status(w.res / "Scripts/tool.lvkw-restore")));
       }},
      {"symbolic_link_entry",
       [](const World& w) {
         // In a zip a symbolic link is an entry whose data is the link's target. Restoring it as a
         // link would give the installation a new way out to outside/victim.
         return lvkw_test::HostileEntry{
             .name = "Scripts/link.lua", .data = w.text(w.outside / "victim"), .symlink = true};
       },
       [](const World&) { return std::string(); },
       {kRes + "/Scripts/link.lua"},
       kBackups,
       nullptr,
       [](const World& w) {
         // A plain file holding the link's text.
         EXPECT_FALSE(fs::is_symlink(w.res / "Scripts/link.lua"));
         EXPECT_EQ(read_file(w.res / "Scripts/link.lua"), w.text(w.outside / "victim"));
       }},
  };
}

// ---- hostile tar archives --------------------------------------------------------

const std::string kPayload = "reaper_linux_x86_64/REAPER/";

// One archive, two readers: it is unpacked once as a REAPER download and once as a plan's stage.
// The two may end differently, so each has its own expected error.
struct TarCase {
  std::string name;
  // The entries, given "../" repeated up to the test folder from the
  // folder the archive is unpacked into.
  std::function<std::vector<TarEntry>(const std::string& up, const World&)> entries;
  // How each form ends: "" when it succeeds, else the start of its error.
  std::string install_error;
  std::string extract_error;
  std::uint64_t cap = 0;  // 0: the default
};

// Compares only the start of the message, because the rest names an entry whose path contains the
// test folder. The error is read only if the check before it has failed or an error is expected:
// gtest evaluates what follows << only on failure.
template <typename T>
void expect_outcome(const Result<T>& r, const std::string& error_head) {
  if (error_head.empty()) {
    EXPECT_TRUE(r) << r.error().message();
  } else {
    ASSERT_FALSE(r) << "accepted, expected: " << error_head;
    EXPECT_TRUE(r.error().message().starts_with(error_head)) << r.error().message();
  }
}

// Every archive starts with a valid program folder and binary. A refusal is then due to the added
// entries, and an install that succeeds has a "reaper" whose text can be checked.
std::vector<TarEntry> with_payload(std::vector<TarEntry> extra) {
  std::vector<TarEntry> out = {tar_dir(kPayload), tar_file(kPayload + "reaper", "new reaper", 0755)};
  for (auto& e : extra) out.push_back(std::move(e));
  return out;
}

// Type '1' is the tar format's mark for a hard link. Such an entry has no data of its own, only
// the name of the file it shares.
TarEntry hard_link(std::string name, std::string target) {
  TarEntry e{.name = std::move(name), .type = '1'};
  e.link = std::move(target);
  return e;
}

// The list is built once and returned by reference. The rows copy the case they need into their
// functions and don't depend on the reference.
const std::vector<TarCase>& tar_cases() {
  static const std::vector<TarCase> cases = {
      {"climbs_out",
       [](const std::string& up, const World&) {
         // "../../" undoes the two folders of kPayload and `up` climbs from the unpacking folder
         // to the test folder. The path thus ends exactly at outside/x, where a write would be
         // noticed.
         return with_payload({tar_file(kPayload + "../../" + up + "outside/x", "evil")});
       },
       "unsafe tar entry: ", "unsafe tar entry: "},
      // Unpacked below the work folder with its root dropped, refused as a stage.
      {"absolute",
       [](const std::string&, const World& w) { return with_payload({tar_file(w.text(w.outside / "x"), "evil")}); }, "",
       "unsafe tar entry: //"},
      {"link_out_and_file_through_it",
       [](const std::string&, const World& w) {
         // The link has to come before the file in the archive: only then would etc/x be written
         // through it into outside/. The expected error names the link target, so the link is
         // refused by itself and the file is never reached.
         return with_payload({tar_symlink(kPayload + "etc", w.text(w.outside)), tar_file(kPayload + "etc/x", "evil")});
       },
       "unsafe tar entry (link target): ", "unsafe tar entry (link target): "},
      {"relative_link_out_and_file_through_it",
       [](const std::string& up, const World&) {
         // A relative link counts from the folder it is in, here kPayload, so its target needs the
         // same "../../" followed by `up` as a climbing file name.
         return with_payload(
             {tar_symlink(kPayload + "up", "../../" + up + "outside"), tar_file(kPayload + "up/x", "evil")});
       },
       "unsafe tar entry (link target): ", "unsafe tar entry (link target): "},
      {"hard_link_out",
       [](const std::string&, const World& w) {
         // A hard link to the sentinel would let a later write to the entry change outside/victim
         // without any path leading there.
         return with_payload({hard_link(kPayload + "hard", w.text(w.outside / "victim"))});
       },
       "unsafe tar entry (hard link): ", "unsafe tar entry (hard link): "},
      {"fifo",
       [](const std::string&, const World&) {
         return with_payload({TarEntry{.name = kPayload + "fifo", .type = '6'}});
       },
       "unsafe tar entry (special file): ", "unsafe tar entry (special file): "},
      {"link_to_dot_and_file_through_it",
       [](const std::string&, const World&) {
         // This link stays within the archive's own folder and is refused nevertheless. The rule
         // for link targets is thus stricter than not leaving the folder.
         return with_payload({tar_symlink(kPayload + "dot", "."), tar_file(kPayload + "dot/x", "through dot")});
       },
       "unsafe tar entry (link target): ", "unsafe tar entry (link target): "},
      {"setuid_file",
       [](const std::string&, const World&) { return with_payload({tar_file(kPayload + "suid", "x", 04755)}); }, "",
       ""},
      {"over_the_cap",
       [](const std::string&, const World&) {
         // 4096 bytes against a cap of 1024. The cap is lowered for this case so that no archive
         // of the real maximum size is needed.
         return with_payload({tar_file(kPayload + "big", std::string(4096, 'x'))});
       },
       "unsupported: archive too large", "unsupported: archive too large", 1024},
  };
  return cases;
}

// "../" once per component of `dir` below the test folder.
std::string up_from(const fs::path& dir, const fs::path& root) {
  // Works on the text of the paths, so `dir` needn't exist yet. For
  // home/REAPER/LV-Kestrelwarden/stage/<run id>/dest it gives six times "../". Equal folders give
  // ".", which is skipped, so the result is empty.
  std::string up;
  for (const auto& part : dir.lexically_relative(root)) {
    if (!part.empty() && part != ".") up += "../";
  }
  return up;
}

// Neither the target nor its parent is part of the studio, so the rows allow changes in home/opt
// and in the cache, where the archive is unpacked first.
const std::string kTarget = "home/opt/REAPER";

Row tar_install_row(const TarCase& c) {
  return {"tar_" + c.name + "_as_reaper_archive",
          {"home/opt", "home/.cache"},
          [c](World& w) {
            // The work folder is "extract-..." in the cache folder.
            const fs::path work = paths::manager_cache_dir().value() / "extract-x";
            // The real work folder gets its last name only when it is made. Just the depth counts
            // for the climb, so any name in its place gives the right number of "../".
            lvkw_test::make_tar_xz(w.tmp / "archives/r.tar.xz", c.entries(up_from(work, w.root), w));
          },
          [c](World& w) {
            reaper_install::InstallOptions o;
            // These settings keep the install within the test's own rights. The folder is reported
            // as writable, so no raised rights are called for, and the launcher is a path that
            // doesn't exist, so asking for them couldn't start anything.
            o.seams.dir_unwritable = [](const fs::path&) { return false; };
            o.seams.launcher = "/nonexistent/lvkw-pkexec";
            // A cap of 0 leaves the installer's own limit in place; passing it on would set a
            // limit of zero bytes.
            if (c.cap) o.seams.max_unpacked = c.cap;
            const fs::path target = w.tmp / kTarget;
            auto r = reaper_install::install_linux(w.tmp / "archives/r.tar.xz", target, true, o);
            expect_outcome(r, c.install_error);
            if (r) {
              EXPECT_EQ(read_file(target / "reaper"), "new reaper");
              if (c.name == "setuid_file") {
                // The archive gives the file mode 04755. The setuid bit has to be dropped while
                // the ordinary 0755 bits are kept.
                EXPECT_EQ(lvkw_test::mode_bits(target / "suid"), 0755u);
              }
            }
          }};
}

Row tar_extract_row(const TarCase& c) {
  return {"tar_" + c.name + "_as_extract_stage",
          {kApp},
          [c](World& w) {
            // `act` builds the same path again, as the row's two functions share only the World.
            // The two have to stay equal: the archive's climbing names are measured from this
            // folder.
            const fs::path dest = w.res / "LV-Kestrelwarden/stage" / kRunId / "dest";
            fs::create_directories(dest);
            lvkw_test::make_tar_xz(w.tmp / "archives/s.tar.xz", c.entries(up_from(dest, w.root), w));
          },
          [c](World& w) {
            const fs::path dest = w.res / "LV-Kestrelwarden/stage" / kRunId / "dest";
            expect_outcome(
                exec::extract_with_limit(w.tmp / "archives/s.tar.xz", dest, c.cap ? c.cap : exec::kMaxArchiveBytes),
                c.extract_error);
          }};
}

// ---- pending update record --------------------------------------------------------

Row pending_row(std::string name, std::function<selfupdate::Pending(const World&, const fs::path& dir)> pending) {
  // No folder is allowed to change, because looking up a pending update only reads. Each record
  // describes a file that exists and whose hash is right, so only its name, its place or a link
  // can rule it out.
  return {std::move(name),
          {},
          [pending](World& w) {
            const fs::path dir = selfupdate::update_dir().value();
            // The file that "../x" leads to from the update folder. Without it the row about the
            // climbing name would also pass for a file that simply isn't there.
            w.tmp.write(fs::relative(dir.parent_path() / "x", w.root), "cache sentinel\n");
            w.tmp.write(fs::relative(dir / "lvkw-9.9.AppImage", w.root), "a real download\n");
            selfupdate::UpdateState state;
            // `pending` runs after the files above are written and may add to the folder itself,
            // as the row with the link does.
            state.pending = pending(w, dir);
            ASSERT_TRUE(selfupdate::UpdateState::save(state, paths::manager_data_dir().value()));
          },
          [](World&) {
            const auto state = selfupdate::UpdateState::load(paths::manager_data_dir().value());
            // Makes sure the record was read back. Without this, a record lost on loading would
            // give the same empty answer as one that was refused.
            ASSERT_TRUE(state.pending);
            EXPECT_EQ(selfupdate::pending_file(*state.pending, selfupdate::update_dir().value()), std::nullopt);
          }};
}

// ---- the table ------------------------------------------------------------------

std::vector<Row> rows() {
  // Puts the table together in the order the subjects appear above. The rows are only descriptions
  // at this point: nothing touches the disk until a test makes its World and calls them.
  std::vector<Row> out = {
      index_row(),
      target_row(
          "target_climbing_out", [](const World&) { return std::string("../../outside/x"); }, "unsafe target path: "),
      target_row(
          "target_absolute", [](const World& w) { return w.text(w.outside / "x"); }, "unsafe target path: "),
      target_row(
          "target_is_a_link", [](const World&) { return std::string("Scripts/Tools/linked.lua"); },
          "target path crosses a link/junction: ",
          [](World& w) { fs::create_symlink(w.outside / "victim", w.res / "Scripts/Tools/linked.lua"); }),
      target_row(
          "target_through_a_link", [](const World&) { return std::string("Scripts/out/x"); },
          "target path crosses a link/junction: "),

      remote_row("remote_name_with_cr_lf", "Evil\r\nremote9=Evil|https://evil.example/i.xml|1|2",
                 "https://evil.example/i.xml"),
      remote_row("remote_name_with_lf", "Evil\n", "https://evil.example/i.xml"),
      remote_row("remote_url_with_cr", "Evil", "https://evil.example/i.xml\rsize=9"),
      remote_row("remote_url_with_lf", "Evil", "https://evil.example/i.xml\n[general]"),

      // Undo puts a remote's line back; one holding a line break is refused.
      journal_row(
          "journal_remote_line_with_cr_lf",
          [](const World&) -> plan::UndoInfo {
            // The second field holds two remote lines joined by a line break, the third the line
            // now in place. Putting the second one back would add the remote Evil along with
            // Studio. The message names the field, "previous".
            return plan::RemoteRemove{"Studio",
                                      "remote0=Studio|https://studio.example/i.xml|1|2\r\n"
                                      "remote1=Evil|https://evil.example/i.xml|1|2",
                                      "remote0=Studio|https://studio.example/i.xml|1|2"};
          },
          [](const World&) { return std::string("unsafe text in journal: previous"); }),
      journal_row(
          "journal_backup_outside",
          [](const World& w) -> plan::UndoInfo {
            // The hash is that of the tool script as it stands, so the file counts as unchanged
            // since the run, and the backup's path is left as the only reason to skip.
            return plan::RestoreBackup{"Scripts/Tools/tool.lua", w.text(w.outside / "victim"),
                                       net::sha256_hex("-- tool 1.0\n")};
          },
          [](const World& w) { return "unsafe path in journal: " + w.text(w.outside / "victim"); }),
      {"journal_backup_through_a_link",
       {kApp},
       [](World& w) {
         // The run's backup folder is a link to a copy planted outside.
         w.tmp.write("outside/run/files/Scripts/Tools/tool.lua", "-- planted\n");
         // The path in the record lies in the run's own backup folder by its text. It leads
         // outside only because the folder named after the run is a link, so this needs a look at
         // the disk and not just at the path.
         fs::create_directories(w.res / "LV-Kestrelwarden/backup");
         fs::create_directory_symlink(w.outside / "run", w.res / "LV-Kestrelwarden/backup" / kRunId);
         w.plant_journal(
             {{Step(plan::RemoveFile{"x"}),
               plan::RestoreBackup{"Scripts/Tools/tool.lua",
                                   w.text(w.res / "LV-Kestrelwarden/backup" / kRunId / "files/Scripts/Tools/tool.lua"),
                                   std::nullopt}}});
         // The record has no hash for the target, so the target is taken away to match. Otherwise
         // a tool script that undo doesn't expect could be the reason for the skip.
         fs::remove(w.res / "Scripts/Tools/tool.lua");
       },
       [](World& w) {
         auto report = w.undo_newest();
         ASSERT_TRUE(report) << report.error().message();
         EXPECT_EQ(report->skipped, std::vector<std::string>{"Remove x: unsafe path in journal: " +
                                                             w.text(w.res / "LV-Kestrelwarden/backup" / kRunId /
                                                                    "files/Scripts/Tools/tool.lua")});
       }},
      journal_row(
          "journal_target_outside",
          [](const World&) -> plan::UndoInfo {
            // The hash is the true one of outside/victim, so nothing but the path keeps the file
            // from being deleted.
            return plan::DeleteNew{"../../outside/victim", net::sha256_hex(kVictim)};
          },
          [](const World&) { return std::string("unsafe target path: ../../outside/victim"); }),
      journal_row(
          "journal_target_through_a_link",
          [](const World&) -> plan::UndoInfo {
            return plan::DeleteNew{"Scripts/out/victim", net::sha256_hex(kVictim)};
          },
          [](const World&) { return std::string("target path crosses a link/junction: Scripts/out/victim"); }),
      journal_row(
          "journal_program_dir_outside",
          [](const World& w) -> plan::UndoInfo {
            // Names a program folder that isn't the installation's, while the backup path beside
            // it is an ordinary one. The single listed file exists there with the right hash.
            return plan::ProgramDirDiff{w.text(w.outside),
                                        w.text(w.res / "LV-Kestrelwarden/backup" / kRunId / "program"),
                                        {},
                                        {{"victim", net::sha256_hex(kVictim)}},
                                        {},
                                        {}};
          },
          [](const World& w) { return "unsafe path in journal: " + w.text(w.outside); }),
      // Marking a journal undone never writes through a link in its place.
      {"journal_file_is_a_link",
       {kApp, kRes + "/Scripts/Tools/tool.lua"},
       [](World& w) {
         // The journal is planted as a file, moved outside and replaced by a link, in that order,
         // so its content is valid and its name matches its id. Undo does read it and deletes the
         // tool script, which is why that file may change.
         w.plant_journal({{Step(plan::PlaceFile{"s", "Scripts/Tools/tool.lua", ""}),
                           plan::DeleteNew{"Scripts/Tools/tool.lua", net::sha256_hex("-- tool 1.0\n")}}});
         const fs::path journal = w.res / "LV-Kestrelwarden/journal" / (kRunId + ".json");
         fs::rename(journal, w.outside / "journal.json");
         fs::create_symlink(w.outside / "journal.json", journal);
       },
       [](World& w) {
         // Undo marks the journal when it is done. Had it written through the link,
         // outside/journal.json would differ from the first picture.
         auto report = w.undo_newest();
         ASSERT_TRUE(report) << report.error().message();
         // Written back in its own place: the link is replaced, not followed.
         EXPECT_FALSE(fs::is_symlink(w.res / "LV-Kestrelwarden/journal" / (kRunId + ".json")));
       }},
      // The program folder is the installation's own, its lists name files outside.
      {"journal_program_dir_lists_outside",
       {kApp, "home/opt/REAPER"},
       [](World& w) {
         w.tmp.write("home/opt/REAPER/reaper", "reaper\n");
         w.tmp.write("outside/restored", "restored sentinel\n");
         w.tmp.write(kApp + "/backup/" + kRunId + "/program/reaper", "old reaper\n");
         // Makes the folder in the record the installation's real program folder. The record as a
         // whole is then acceptable, and the check has to be made for each path in its lists.
         w.install.program_dir = w.tmp / "home/opt/REAPER";
         // Three steps up from home/opt/REAPER pass REAPER, opt and home and reach the test
         // folder. Each of the four lists below names one entry outside/ that exists, with its
         // true hash where the list carries one.
         const std::string up = "../../../outside/";
         w.plant_journal({{Step(plan::RemoveFile{"x"}),
                           plan::ProgramDirDiff{w.text(w.tmp / "home/opt/REAPER"),
                                                w.text(w.tmp / kApp / "backup" / kRunId / "program"),
                                                {{up + "restored", net::sha256_hex("restored sentinel\n")}},
                                                {{up + "victim", net::sha256_hex(kVictim)}},
                                                {up + "x"},
                                                {up + "deep/y"}}}});
       },
       [](World& w) {
         auto report = w.undo_newest();
         ASSERT_TRUE(report) << report.error().message();
         EXPECT_EQ(report->reverted, 0u);
         // Every path is left alone and named, then the step.
         const std::string dir = w.text(w.tmp / "home/opt/REAPER") + "/../../../outside/";
         // The order isn't that of the lists: deep/y comes from the last one and is named first.
         // The paths are reported as joined, with the ".." still in them.
         EXPECT_EQ(report->skipped,
                   (std::vector<std::string>{dir + "deep/y", dir + "restored", dir + "victim", dir + "x", "Remove x"}));
       }},
      {"journal_id_not_its_file_name",
       {},
       [](World& w) {
         // Trusted, it would delete the studio's tool script.
         w.plant_journal({{Step(plan::PlaceFile{"s", "Scripts/Tools/tool.lua", ""}),
                           plan::DeleteNew{"Scripts/Tools/tool.lua", net::sha256_hex("-- tool 1.0\n")}}},
                         kRunId, "20300101-000000-000-0002-00.json");
       },
       [](World& w) { expect_refused(w.undo_newest(), "unsupported: journal id does not match its file"); }},
      {"journal_id_climbing_out",
       {},
       [](World& w) {
         // The id has the form of a path, while the file has the name of a proper run. The
         // mismatch has to be found before the id is used to build any path.
         w.plant_journal(
             {{Step(plan::RemoveFile{"x"}),
               plan::RestoreBackup{"Scripts/Tools/tool.lua", w.text(w.outside / "files/Scripts/Tools/tool.lua"),
                                   net::sha256_hex("-- tool 1.0\n")}}},
             "../../../outside", kRunId + ".json");
         // The backup named in the record exists, so the undo can't fail merely because there is
         // nothing to restore. No folder may change in this row, not even by a run lock: the
         // journal is refused before undo begins.
         w.tmp.write("outside/files/Scripts/Tools/tool.lua", "-- planted\n");
       },
       [](World& w) { expect_refused(w.undo_newest(), "unsupported: journal id does not match its file"); }},

      linked_root_row("stage"),
      linked_root_row("backup"),
      linked_root_row("journal"),
      stage_entries_row(),

      victim_row("registry_lists_outside_remove", planner::Action::Remove, true, "../../outside/victim",
                 "unsupported: unsafe target path: ../../outside/victim"),
      victim_row("registry_lists_outside_repair", planner::Action::Repair, true, "../../outside/victim",
                 "unsupported: unsafe target path: ../../outside/victim"),
      victim_row("state_lists_outside_remove", planner::Action::Remove, false, "../../outside/victim",
                 "unsupported: unsafe target path: ../../outside/victim"),
      victim_row("state_lists_outside_repair", planner::Action::Repair, false, "../../outside/victim",
                 "unsupported: unsafe target path: ../../outside/victim"),
      victim_row("registry_lists_through_a_link_remove", planner::Action::Remove, true, "Scripts/out/victim",
                 "target path crosses a link/junction: Scripts/out/victim"),
      victim_row("state_lists_through_a_link_repair", planner::Action::Repair, false, "Scripts/out/victim",
                 "target path crosses a link/junction: Scripts/out/victim"),

      {"backup_names", {kBackups + "/x.zip", "home/data"}, plant_backups, act_on_backup_names},

      pending_row("pending_outside_the_update_folder",
                  [](const World& w, const fs::path&) {
                    // The file exists and its hash is right, but it lies outside the update
                    // folder.
                    return selfupdate::Pending{"9.9", "victim", w.text(w.outside / "victim"), net::sha256_hex(kVictim)};
                  }),
      pending_row(
          "pending_named_climbing_out",
          [](const World&, const fs::path& dir) {
            // Name and path agree with each other and the hash fits the file that pending_row
            // writes there. Joined to the update folder, "../x" ends in the folder above it.
            return selfupdate::Pending{"9.9", "../x", (dir / "../x").native(), net::sha256_hex("cache sentinel\n")};
          }),
      pending_row("pending_through_a_link",
                  [](const World& w, const fs::path& dir) {
                    fs::create_directories(dir);
                    // The link has the name of an ordinary download and lies in the right folder,
                    // and reading through it gives the recorded hash. Only the fact that it is a
                    // link tells it from a real one.
                    fs::create_symlink(w.outside / "victim", dir / "lvkw-9.9-link.AppImage");
                    return selfupdate::Pending{"9.9", "lvkw-9.9-link.AppImage",
                                               (dir / "lvkw-9.9-link.AppImage").native(), net::sha256_hex(kVictim)};
                  }),
  };
  // The loop variable isn't const, so that each case can be moved into its row; the list lives
  // until the loop ends.
  for (RestoreCase& c : restore_cases()) out.push_back(restore_row(std::move(c)));
  // Each archive gives two rows with names such as "tar_fifo_as_reaper_archive" and
  // "tar_fifo_as_extract_stage", so a failure shows which reader let it through.
  for (const TarCase& c : tar_cases()) {
    out.push_back(tar_install_row(c));
    out.push_back(tar_extract_row(c));
  }
  return out;
}

// gtest finds this by the type of its argument. Without it a failing case would be printed as the
// raw bytes of the Row.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class HostileInputTest : public ::testing::TestWithParam<Row> {};

// The order is fixed: plant, picture, act, picture. What a row plants is part of the first
// picture, so only what the code under test does can count as a change.
TEST_P(HostileInputTest, NothingOutsideTheAllowedFoldersChanges) {
  const Row& row = GetParam();
  World w;
  if (row.plant) row.plant(w);
  // An ASSERT inside `plant` leaves only that function. Without this check a failed setup would go
  // on to `act`, and a row could pass on a refusal that has another cause.
  ASSERT_FALSE(HasFatalFailure());
  const auto before = lvkw_test::tree_snapshot(w.root);
  row.act(w);
  const auto after = lvkw_test::tree_snapshot(w.root);
  // The differences are compared as a list of texts, so a failure names the paths that changed and
  // not just that something did.
  EXPECT_EQ(lvkw_test::tree_changes(before, after, row.allowed), std::vector<std::string>{});
  // Whatever the allowed folders, the sentinels stand.
  EXPECT_EQ(read_file(w.outside / "victim"), kVictim);
  // The link has to remain as well: replacing it by a real folder would leave the sentinels whole
  // and yet change the installation.
  EXPECT_TRUE(fs::is_symlink(w.res / "Scripts/out"));
}

// The row's name becomes part of the test's name. gtest requires these to be unique and made of
// letters, digits and underscores, which holds for new rows too.
INSTANTIATE_TEST_SUITE_P(Rows, HostileInputTest, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

}  // namespace
}  // namespace lvkw_core
