// Makes a backup through lvkw_backup killed at each file-changing call, and
// with the disk full from each of them on: no incomplete archive may be
// listed, the register stays as it was or gains the new archive (a failed
// create leaves it as it was), the resource folder is untouched, and the
// next create works. Restores one the same two ways: each file is as it was
// or as the backup had it, and the safety backup, once made, is listed.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>

#include "core/backup/create.hpp"
#include "core/backup/listing.hpp"
#include "core/backup/register.hpp"
#include "core/manager/store.hpp"
#include "tests/support/command_output.hpp"
#include "tests/support/components.hpp"
#include "tests/support/disk_picture.hpp"
#include "tests/support/studio.hpp"
#include "tests/support/sweep_tally.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/traced_run.hpp"

namespace lvkw_test {
namespace {

namespace fs = std::filesystem;
namespace backup = lvkw_core::backup;

// The studio installation with one backup made already.
struct BackupSetup {
  // Must stay the first member: install, root and reg are built from it in declaration order, and
  // it is destroyed after them.
  TempDir tmp;
  lvkw_core::model::Install install = make_studio(tmp / "res");
  fs::path root = tmp / "backups";
  fs::path reg = tmp / "config/backups.json";

  std::string name;  // the backup made already

  // Writes the installation as JSON for the lvkw_backup process and makes the first backup in this
  // process. A constructor can't use ASSERT, so a failed backup is reported by EXPECT and leaves
  // name empty.
  BackupSetup() {
    tmp.write("install.json", lvkw_core::manager::install_to_json(install).value().dump());
    fs::create_directories(reg.parent_path());
    auto made = backup::create(install, root, reg, "manual", nullptr);
    EXPECT_TRUE(made);
    if (made) name = made->id;
  }
  std::vector<std::string> args() const {
    return {LVKW_BACKUP, "create", (tmp / "install.json").string(), root.string(), reg.string()};
  }
  std::vector<backup::BackupInfo> listed() const { return backup::list(root, reg, install.id); }
  // The second path names a folder that this setup doesn't create, so the picture is about the
  // resource folder.
  DiskPicture picture() const { return disk_picture(install.resource_dir, tmp / "no-program-folder"); }

  // Leftover temporaries of the backup folder and the register's folder.
  std::vector<std::string> temporaries() const {
    std::vector<std::string> out;
    for (const fs::path& dir : {root, reg.parent_path()}) {
      for (const auto& name : names_in(dir)) {
        if (name.ends_with(".part") || name.find(".lvkw-tmp") != std::string::npos) out.push_back(name);
      }
    }
    return out;
  }

  // What is wrong with the backups as listed and the register, against the
  // register and listing before the create; empty when nothing.
  std::string check(const std::string& reg_before, std::size_t listed_before, bool may_add) const {
    // The caller must have saved the old register as reg-before.json in tmp before the run, since
    // it is loaded again here. may_add says whether a register with one more archive is
    // acceptable.
    std::string why;
    const auto now = listed();
    for (const auto& info : now) {
      // unzip -t reads the whole archive and checks its CRCs, so a cut-off file that was listed is
      // found here.
      if (command_output("unzip -tqq " + shell_quote(root / info.id) + " >/dev/null 2>&1").status != 0) {
        why += " incomplete archive listed: " + info.id;
      }
    }
    const std::string reg_now = read_file(reg);
    // Equal bytes need no further look. Otherwise the change is accepted only as one whole step,
    // from n entries to n + 1.
    if (reg_now != reg_before) {
      const auto before_map = backup::reg_load(tmp / "reg-before.json");
      auto map = backup::reg_load(reg);
      bool gained_one = may_add && map.size() == before_map.size() + 1;
      // The old entries must all still be there with the same contents; a swap of one entry for
      // another would keep the count right but fail here.
      for (const auto& [path, known] : before_map) {
        if (!map.contains(path) || !(map.at(path) == known)) gained_one = false;
      }
      // The added entry must point to a regular file of the recorded size, so a register written
      // ahead of its archive is caught.
      for (const auto& [path, known] : map) {
        if (!before_map.contains(path) && (!fs::is_regular_file(path) || fs::file_size(path) != known.size)) {
          gained_one = false;
        }
      }
      if (!gained_one) why += " register neither old nor new";
    }
    // A larger count is let through here, as a killed create may already have put its archive in
    // place.
    if (now.size() < listed_before) why += " a backup is no longer listed";
    return why;
  }
};

// The setup with its resource folder changed since the backup, and the
// restore's arguments.
struct RestoreSetup : BackupSetup {
  // The base constructor has already made the backup, so these edits come after it. They cover
  // files written over, a file removed and a file added.
  RestoreSetup() {
    tmp.write("res/Scripts/Tools/tool.lua", "-- changed since\n");
    tmp.write("res/reaper.ini", "[REAPER]\nchanged=1\n");
    fs::remove(install.resource_dir / "Scripts/Tools/old.lua");
    tmp.write("res/Scripts/later.lua", "-- added since\n");
  }
  std::vector<std::string> restore_args() const {
    return {LVKW_BACKUP, "restore", (tmp / "install.json").string(), root.string(), reg.string(), name};
  }
  // Every complete archive in the backup folder is listed (the safety
  // backup once its rename happened).
  std::string unlisted() const {
    std::string why;
    const auto now = listed();
    for (const auto& file : names_in(root)) {
      // Archives still under a temporary name such as .part don't end in .zip and are skipped.
      if (!file.ends_with(".zip")) continue;
      const bool shown = std::any_of(now.begin(), now.end(), [&](const backup::BackupInfo& i) { return i.id == file; });
      if (!shown) why += " archive not listed: " + file;
    }
    return why;
  }
};

// The restore sweep, killed or on a full disk.
void restore_sweep(bool disk_full) {
  const std::string sweep = disk_full ? "disk full restore" : "crash restore";
  RestoreSetup base;
  // Taken before the traced run, because that run really restores base.
  const DiskPicture before = base.picture();
  const std::vector<std::string> traced = disk_full ? disk_full_traced() : kChangeCalls;
  const std::string trace_file = (base.tmp / "trace.txt").string();
  ASSERT_EQ(run_traced(traced, trace_file, base.restore_args()).code, 0)
      << read_file(base.tmp / "install.json.backup-result");
  DiskPicture restored = base.picture();
  const auto calls = read_trace(read_file(trace_file));
  // at[i] is the place in the whole trace of the change call behind positions[i]; the disk-full
  // run needs it to know from where the disk is full.
  const auto at = change_call_indexes(calls);
  const auto positions = plain_positions(calls, "restore");
  ASSERT_FALSE(positions.empty());

  SweepTallies tallies;
  SCOPED_TRACE(sweep_seed_note());
  std::size_t half_written = 0;
  std::size_t temporaries = 0;
  for (std::size_t i : choose(sweep, positions)) {
    const Position& p = positions[i];
    SCOPED_TRACE(p.call.name + ":" + std::to_string(p.call.n));
    RestoreSetup s;
    std::string why;
    if (disk_full) {
      why += disk_full_answer(run_disk_full(full_from(calls, at[i]), s.restore_args()));
    } else {
      const int code = run_killed(p.call.name, p.call.n, s.restore_args()).code;
      // A run that ends in another way never reached the chosen call, so it would prove nothing
      // about a kill there.
      if (code != -SIGKILL) why += " not killed: " + std::to_string(code);
    }
    DiskPicture now = s.picture();
    take_new_empty_folders(now, before);
    // Only entries that differ from the old state are looked at. Such an entry must match the
    // finished restore: missing in both, or present in both and equal. A file missing now but
    // present after a full restore is neither old nor new and counts as half-written.
    for (const auto& key : differing_keys(before, now)) {
      const auto mine = now.entries.find(key);
      const auto theirs = restored.entries.find(key);
      const bool is_new = mine == now.entries.end() ? theirs == restored.entries.end()
                                                    : theirs != restored.entries.end() && theirs->second == mine->second;
      if (!is_new) {
        why += " half-written: " + key;
        ++half_written;
      }
    }
    why += s.unlisted();
    // Gathers temporaries from the resource folder's picture as well as from the backup and
    // register folders.
    std::vector<std::string> left = now.temporaries;
    for (const auto& t : s.temporaries()) left.push_back(t);
    for (const auto& t : left) tallies.leftovers.push_back(p.call.name + ":" + std::to_string(p.call.n) + " " + t);
    // A killed process can't tidy up, so its leftovers are just noted. On a full disk the process
    // lives on and must remove them, so one left behind is a failure.
    if (disk_full && !left.empty()) {
      why += " temporary left: " + left.front();
      ++temporaries;
    }
    // EXPECT, not ASSERT, so the sweep goes on and the tally covers the remaining positions.
    EXPECT_EQ(why, "");
    tallies.add(p, why.empty(), why);
  }
  tallies.print(sweep);
  if (disk_full) std::printf("[%s] half-written %zu, temporaries left %zu\n", sweep.c_str(), half_written, temporaries);
}

// The traced run makes another backup in base, so the sweeps use new setups afterwards. EXPECT is
// used because ASSERT doesn't compile in a function that returns a value.
std::vector<Position> create_positions(const BackupSetup& base) {
  const std::string trace_file = (base.tmp / "trace.txt").string();
  EXPECT_EQ(run_traced(kChangeCalls, trace_file, base.args()).code, 0);
  return plain_positions(read_trace(read_file(trace_file)), "create");
}

TEST(BackupRunsTest, AKilledCreateListsNoIncompleteArchive) {
  BackupSetup base;
  const auto positions = create_positions(base);
  ASSERT_FALSE(positions.empty());
  SweepTallies tallies;
  SCOPED_TRACE(sweep_seed_note());
  for (std::size_t i : choose("crash create", positions)) {
    const Position& p = positions[i];
    SCOPED_TRACE(p.call.name + ":" + std::to_string(p.call.n));
    BackupSetup s;
    const DiskPicture start = s.picture();
    const std::string reg_before = read_file(s.reg);
    // check loads this copy, so it must be written before the run.
    s.tmp.write("reg-before.json", reg_before);
    const std::size_t listed_before = s.listed().size();
    std::string why;
    const int code = run_killed(p.call.name, p.call.n, s.args()).code;
    if (code != -SIGKILL) why += " not killed: " + std::to_string(code);
    // The kill may land before or after the register is written, so both the old register and one
    // with the new archive pass.
    why += s.check(reg_before, listed_before, true);
    for (const auto& t : s.temporaries()) tallies.leftovers.push_back(p.call.name + ":" + std::to_string(p.call.n) + " " + t);
    // The next create works and is listed.
    const std::size_t listed_killed = s.listed().size();
    if (run_plain(s.args()) != 0) why += " next create failed: " + read_file(s.tmp / "install.json.backup-result");
    if (s.listed().size() != listed_killed + 1) why += " next create not listed";
    if (!(s.picture() == start)) why += " resource folder changed";
    EXPECT_EQ(why, "");
    tallies.add(p, why.empty(), why);
  }
  tallies.print("crash create");
}

TEST(BackupRunsTest, ACreateOnAFullDiskLeavesTheRegisterAsItWas) {
  BackupSetup base;
  const std::string trace_file = (base.tmp / "trace.txt").string();
  ASSERT_EQ(run_traced(disk_full_traced(), trace_file, base.args()).code, 0);
  const auto calls = read_trace(read_file(trace_file));
  const auto at = change_call_indexes(calls);
  const auto positions = plain_positions(calls, "create");
  // at and positions are used with the same index below, so their lengths must agree.
  ASSERT_EQ(at.size(), positions.size());

  SweepTallies tallies;
  SCOPED_TRACE(sweep_seed_note());
  std::map<std::string, Tally> by_writer;
  std::size_t temporaries = 0;
  for (std::size_t i : choose("disk full create", positions)) {
    const Position& p = positions[i];
    SCOPED_TRACE(p.call.name + ":" + std::to_string(p.call.n));
    // Calls whose arguments name backups.json are tallied as the register's, the rest as the
    // create's, so the printout shows which of the two fails.
    const std::string writer = p.call.args.find("backups.json") != std::string::npos ? "register" : "create";
    BackupSetup s;
    const DiskPicture start = s.picture();
    const std::string reg_before = read_file(s.reg);
    s.tmp.write("reg-before.json", reg_before);
    const std::size_t listed_before = s.listed().size();
    const RunOutcome out = run_disk_full(full_from(calls, at[i]), s.args());
    std::string why = disk_full_answer(out);
    // The register may gain an entry only if the create reported success; after a failure it must
    // be byte for byte the old one.
    why += s.check(reg_before, listed_before, out.code == 0);
    if (!s.temporaries().empty()) {
      why += " temporary left: " + s.temporaries().front();
      ++temporaries;
    }
    const std::size_t listed_full = s.listed().size();
    // run_plain has no full disk, so this shows that the failed create left nothing behind that
    // blocks a later one.
    if (run_plain(s.args()) != 0) why += " next create failed: " + read_file(s.tmp / "install.json.backup-result");
    if (s.listed().size() != listed_full + 1) why += " next create not listed";
    if (!(s.picture() == start)) why += " resource folder changed";
    EXPECT_EQ(why, "");
    tallies.add(p, why.empty(), why);
    ++by_writer[writer].tried;
    if (why.empty()) ++by_writer[writer].passed;
  }
  tallies.print("disk full create");
  for (const auto& [writer, t] : by_writer) std::printf("[disk full create] writer %s %zu/%zu\n", writer.c_str(), t.passed, t.tried);
  std::printf("[disk full create] temporaries left %zu\n", temporaries);
}

TEST(BackupRunsTest, AKilledRestoreLeavesEachFileOldOrNew) { restore_sweep(false); }

TEST(BackupRunsTest, ARestoreOnAFullDiskLeavesEachFileOldOrNew) { restore_sweep(true); }

}  // namespace
}  // namespace lvkw_test
