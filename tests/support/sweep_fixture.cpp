/*
 * Prepares a folder in which a harness program can run one long plan and undo it in separate
 * processes, and judges what is left on disk. The SweepRun constructor writes the installation,
 * the plan and the download bodies as files, because the harness is given only paths. A test takes
 * picture() first, starts the harness with run_args(), then checks the disk through journals(),
 * not_journalled() and undo(). Pictures and touched_keys share one key scheme, "res/...",
 * "prog/...", "registry" and "state", which is what lets changes on disk be matched to journalled
 * steps.
 */
#include "tests/support/sweep_fixture.hpp"

#include "core/exec/exec.hpp"
#include "core/exec/journals.hpp"
#include "core/manager/store.hpp"
#include "core/net/net.hpp"
#include "core/plan/journal.hpp"
#include "core/reaper_install/folders.hpp"
#include "core/util/json.hpp"
#include "tests/support/studio.hpp"
#include "tests/support/tar_xz.hpp"
#include "tests/support/traced_run.hpp"
#include "tests/support/zip.hpp"

namespace lvkw_test {

namespace fs = std::filesystem;
namespace plan = lvkw_core::plan;
using lvkw_core::util::json::Json;

namespace {

const std::string kFx = "desc: sweep fx\n";

// Built once per process. The plan's hash and size and the file in downloads/ must describe the
// same bytes, and a second build of the archive might not give them. The scratch folder can go as
// soon as the bytes are read.
const std::string& zip_body() {
  static const std::string body = [] {
    TempDir scratch;
    return read_file(make_zip(scratch / "small.zip", {{"Effects/fx.jsfx", kFx, true}, {"readme.txt", "zip\n", false}}));
  }();
  return body;
}

const std::string& tar_body() {
  static const std::string body = [] {
    TempDir scratch;
    // The literal is split after "\x7f" because a hex escape takes in every hex digit that
    // follows, and the E of ELF is one.
    return read_file(make_tar_xz(scratch / "reaper.tar.xz",
                               {tar_dir("reaper_linux_x86_64/"), tar_dir("reaper_linux_x86_64/REAPER/"),
                                tar_file("reaper_linux_x86_64/REAPER/reaper", "\x7f" "ELF stub\n", 0755),
                                tar_file("reaper_linux_x86_64/install-reaper.sh", "#!/bin/sh\nexit 0\n", 0755),
                                tar_symlink("reaper_linux_x86_64/REAPER/current", "reaper")}));
  }();
  return body;
}

plan::Step download(const std::string& name, const std::string& body) {
  return plan::Download{.url = "https://files.example/" + name,
                        .sha256 = lvkw_core::net::sha256_hex(body),
                        .stage = name,
                        .size_hint = body.size()};
}

}  // namespace

// The studio plan's first step, its download, moves to the front with the two archive downloads,
// so the stages are requested before a step uses them. The program folder is backed up before the
// installer writes to it. The other 12 of the 13 studio steps follow, which makes 19 in all.
std::vector<plan::Step> sweep_plan(const fs::path& program_dir) {
  std::vector<plan::Step> studio = studio_plan();
  std::vector<plan::Step> steps = {studio.front(), download("small.zip", zip_body()),
                                   download("reaper.tar.xz", tar_body()),
                                   plan::Extract{.stage = "small.zip", .into = "zipped"},
                                   plan::Extract{.stage = "reaper.tar.xz", .into = "reaper"},
                                   plan::BackupProgramDir{.dir = program_dir.string()},
                                   plan::RunReaperInstaller{.stage = "reaper.tar.xz",
                                                            .portable = false,
                                                            .target_dir = program_dir.string(),
                                                            .reversible = true}};
  // Starts at the second step, since the first is already in front.
  steps.insert(steps.end(), studio.begin() + 1, studio.end());
  return steps;
}

// Downloads, extracts and the program folder backup match none of these tests and give an empty
// set.
std::set<std::string> touched_keys(const plan::Step& step) {
  std::set<std::string> out;
  const auto file = [&](const std::string& rel) {
    // Folders count because a step may create them: Scripts/Tools/Sub/added.lua also gives
    // res/Scripts/Tools/Sub, res/Scripts/Tools and res/Scripts. The path must be relative, since
    // the parent of "/" is "/" again and the loop would not end.
    for (fs::path p = rel; !p.empty(); p = p.parent_path()) out.insert("res/" + p.generic_string());
  };
  if (const auto* s = step.as<plan::PlaceFile>()) file(s->target);
  if (const auto* s = step.as<plan::RemoveFile>()) file(s->target);
  if (const auto* s = step.as<plan::IniSet>()) file(s->file);
  if (step.as<plan::KbScriptAdd>() || step.as<plan::KbScriptRemove>()) file("reaper-kb.ini");
  if (step.as<plan::ReapackRemote>()) file("reapack.ini");
  if (step.as<plan::RegistryUpsert>() || step.as<plan::RegistryRemove>()) out.insert("registry");
  if (step.as<plan::StateRecord>() || step.as<plan::StateRemove>()) out.insert("state");
  if (step.as<plan::RunReaperInstaller>()) out.insert("prog/");
  return out;
}

// Only applied steps of readable journals count; an unreadable journal contributes nothing, so its
// changes show up in the result.
std::vector<std::string> not_journalled(const SweepJournals& journals, const DiskPicture& start, const DiskPicture& now) {
  std::set<std::string> listed;
  for (const auto& j : journals.read) {
    for (const auto& a : j.applied) listed.merge(touched_keys(a.step));
  }
  std::vector<std::string> out;
  for (const auto& key : differing_keys(start, now)) {
    // The installer step lists just "prog/", which stands for keys such as prog/reaper; other keys
    // must match exactly.
    if (!listed.contains(key) && !(key.starts_with("prog/") && listed.contains("prog/"))) out.push_back(key);
  }
  return out;
}

// The paths are built from tmp, which works because tmp is declared before them in the class.
SweepRun::SweepRun(const std::string& harness) : res(tmp / "res"), prog(tmp / "prog"), harness_(harness) {
  auto install = make_studio(res);
  install.program_dir = prog;
  tmp.write("prog/reaper", "\x7f" "ELF old\n");
  fs::permissions(prog / "reaper", fs::perms(0755));
  tmp.write("prog/Plugins/reaper_host.so", "plugin\n");
  // The target is relative, so the link still points at its own folder's reaper when the folder is
  // moved or copied aside.
  fs::create_symlink("reaper", prog / "reaper-link");
  steps_ = sweep_plan(prog);
  Json steps = Json::array();
  for (const auto& s : steps_) steps.push_back(to_json(s));
  tmp.write("plan.json", lvkw_core::util::json::pretty(Json{{"title", "Sweep"}, {"steps", steps}}));
  tmp.write("install.json", lvkw_core::manager::install_to_json(install).value().dump());
  // Must equal the body that studio_plan hashes, byte for byte, as the plan carries its SHA-256.
  tmp.write("downloads/new.lua", "-- new version\n");
  tmp.write("downloads/small.zip", zip_body());
  tmp.write("downloads/reaper.tar.xz", tar_body());
}

std::vector<std::string> SweepRun::run_args() const {
  return {harness_, "run", (tmp / "plan.json").string(), (tmp / "install.json").string(),
          (tmp / "downloads").string()};
}

std::vector<std::string> SweepRun::undo_args() const { return {harness_, "undo", (tmp / "install.json").string()}; }

DiskPicture SweepRun::picture() const { return disk_picture(res, prog); }

std::string SweepRun::undo_result() const { return read_file(tmp / "install.json.result"); }

std::string SweepRun::undo(bool in_install) const {
  const int code = run_plain(undo_args());
  const std::string result = undo_result();
  // Only a kill inside the install excuses a skipped step, and then just the installer as the sole
  // one.
  const bool skipped_right = result.find("\"skipped\":[]") != std::string::npos ||
                             (in_install && result.find("\"skipped\":[\"Run REAPER installer\"]") != std::string::npos);
  if (code == 0 && result.starts_with("ok ") && skipped_right) return "";
  if (code == 1 && result == "nothing to undo") return "";
  // The leading space lets a caller append this to other complaints.
  return " undo " + std::to_string(code) + ": " + result;
}

std::string SweepRun::previous_program_kept(const DiskPicture& start) const {
  const auto split = [](const DiskPicture& p) {
    std::pair<std::map<std::string, DiskEntry>, std::map<std::string, DiskEntry>> out;  // program folder, the rest
    for (const auto& [key, e] : p.entries) (key.starts_with("prog/") ? out.first : out.second).emplace(key, e);
    return out;
  };
  const DiskPicture now = picture();
  const auto [start_prog, start_rest] = split(start);
  const auto [now_prog, now_rest] = split(now);
  std::string why;
  if (now_rest != start_rest) why += " not the start state outside the program folder";
  // The folder beside it is pictured only when the one in place differs. It is passed as the
  // program folder, so its entries get the same "prog/" keys and compare directly with the start.
  if (now_prog != start_prog && split(disk_picture(res, lvkw_core::reaper_install::sibling_suffixed(prog))).first != start_prog) {
    why += " the previous program folder is neither in place nor beside it";
  }
  return why;
}

SweepJournals SweepRun::journals() const {
  SweepJournals out;
  const fs::path dir = lvkw_core::exec::app_dir(res) / lvkw_core::exec::kJournalDirName;
  for (const std::string& name : names_in(dir)) {
    if (!name.ends_with(".json")) continue;
    // A run's journal as the listing reads it: with the record log of a run
    // that did not end folded in.
    const std::string id = name.substr(0, name.size() - 5);
    // A name that is not a run id is parsed from its text alone, with no record log.
    auto journal = lvkw_core::exec::is_run_id(id) ? lvkw_core::exec::read_journal(res, id)
                                                  : lvkw_core::plan::journal_from_text(read_file(dir / name));
    if (journal) {
      out.read.push_back(std::move(*journal));
    } else {
      out.unreadable.push_back(name);
    }
  }
  return out;
}

}  // namespace lvkw_test
