#include "core/exec/installer_step.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "core/exec/apply.hpp"
#include "core/exec/exec.hpp"
#include "core/exec/journals.hpp"
#include "core/exec/program_dir.hpp"
#include "core/exec/undo.hpp"
#include "core/net/net.hpp"
#include "core/reaper_install/folders.hpp"
#include "tests/support/components.hpp"
#include "tests/support/fake_fetcher.hpp"
#include "tests/support/fake_reaper.hpp"
#include "tests/support/reaper_archive.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tree_snapshot.hpp"

namespace lvkw_core::exec {
namespace {

namespace fs = std::filesystem;
using namespace plan;
using lvkw_test::read_file;
using lvkw_test::tree_snapshot;
using reaper_install::sibling_suffixed;

const std::string kId = "20300101-000000-000-0001-00";
using Picture = lvkw_test::TreeSnapshot;

// A standard installation whose REAPER lives in `target`, with the run's
// stage (holding REAPER's archive) and backup folders, and a record of every
// write-ahead call with what the program folder held at that moment.
struct InstallerFixture {
  lvkw_test::TempDir tmp;
  fs::path res = tmp / "res";
  fs::path target;
  fs::path stage = res / "LV-Kestrelwarden/stage" / kId;
  fs::path backup = res / "LV-Kestrelwarden/backup" / kId;
  fs::path snapshot = backup / "program";
  model::Install install;
  reaper_install::Seams seams;  // the direct way; the launcher never starts
  std::atomic<bool> cancel{false};  // the run's cancel flag
  struct Journalled {
    UndoInfo undo;
    std::string reaper_then;  // the program in the folder
    bool old_kept_then;       // <target>.lvkw-old
  };
  std::vector<Journalled> journalled;
  std::optional<Error> refuse;

  explicit InstallerFixture(const std::string& rel = "opt/REAPER")
      : target(tmp / rel), install(lvkw_test::install_at(res, target)) {
    lvkw_test::old_reaper(target);
    lvkw_test::reaper_archive(stage / "reaper.tar.xz");
    seams.dir_unwritable = [](const fs::path&) { return false; };
    seams.launcher = "/nonexistent/lvkw-pkexec";
  }

  void take() { ASSERT_TRUE(take_snapshot(target, snapshot)); }

  // The privileged way, through a launcher with this shell body.
  void launcher(const std::string& body) {
    const fs::path p = tmp.write("bin/pkexec", "#!/bin/sh\n" + body);
    fs::permissions(p, fs::perms::owner_all);
    seams.launcher = p.native();
    seams.dir_unwritable = [t = target](const fs::path& d) { return d == t; };
  }

  RunReaperInstaller step(bool reversible) const {
    return {.stage = "reaper.tar.xz", .portable = false, .target_dir = target.string(), .reversible = reversible};
  }

  WriteAhead write_ahead() {
    return [this](const UndoInfo& undo) -> Result<void> {
      journalled.push_back({undo, read_file(target / "reaper"), fs::exists(sibling_suffixed(target))});
      if (refuse) return std::unexpected(*refuse);
      return {};
    };
  }

  // Through the step dispatch, with the real seams.
  Result<UndoInfo> apply_step(bool reversible) {
    RunMap run_map;
    lvkw_test::FakeFetcher fetcher;
    return apply(Step(step(reversible)), install, fetcher, stage, backup, run_map, write_ahead());
  }

  Result<UndoInfo> run(bool reversible) {
    return apply_run_reaper_installer(step(reversible), stage, backup, write_ahead(), seams, &cancel);
  }

  std::vector<UndoInfo> records() const {
    std::vector<UndoInfo> out;
    for (const auto& j : journalled) out.push_back(j.undo);
    return out;
  }

  // The program folder and the one beside it.
  std::pair<Picture, Picture> pictures() const {
    return {tree_snapshot(target), tree_snapshot(sibling_suffixed(target))};
  }

  UndoInfo restore_record() const {
    return ProgramDirRestore{model::path_text(target), model::path_text(snapshot), {}};
  }
};

TEST(InstallerStepTest, InstallsAndRecordsWhatChangedOnlyWithASnapshot) {
  struct Case {
    const char* name;
    bool reversible;
    bool snapshot;
  };
  for (const Case& c : {Case{"reversible with a snapshot", true, true}, Case{"reversible, no snapshot", true, false},
                        Case{"not reversible", false, true}}) {
    SCOPED_TRACE(c.name);
    InstallerFixture f;
    if (c.snapshot) f.take();
    const auto r = f.apply_step(c.reversible);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(read_file(f.target / "reaper"), "new reaper");
    EXPECT_EQ(read_file(f.target / "reaper.ini"), "[REAPER]\nold=1\n");
    EXPECT_FALSE(fs::exists(sibling_suffixed(f.target)));
    EXPECT_EQ(read_file(f.tmp / "home/desktop.log"), "--integrate-user-desktop\n");
    ASSERT_FALSE(f.journalled.empty());
    EXPECT_EQ(f.journalled[0].reaper_then, "old reaper");  // journalled before the installer ran

    if (!(c.reversible && c.snapshot)) {
      EXPECT_EQ(*r, UndoInfo(UndoNone{}));
      EXPECT_EQ(f.records(), std::vector<UndoInfo>{UndoNone{}});
      continue;
    }
    const auto* diff = r->as<ProgramDirDiff>();
    ASSERT_TRUE(diff);
    EXPECT_EQ(diff->dir, model::path_text(f.target));
    EXPECT_EQ(diff->backup, model::path_text(f.snapshot));
    EXPECT_EQ(diff->restored, (TextPairs{{"reaper", net::sha256_hex("new reaper")}}));
    TextPairs created = diff->created;
    std::sort(created.begin(), created.end());
    EXPECT_EQ(created, (TextPairs{{"Plugins/libx.so", net::sha256_hex(std::string(2000, 'x'))},
                                  {"install-reaper.sh", *file_sha(f.target / "install-reaper.sh")}}));
    EXPECT_EQ(diff->removed, std::vector<std::string>{"Plugins/old-only.so"});
    EXPECT_TRUE(diff->polluted.empty());
    // The restore record first; the comparison once the copy is in place,
    // while the previous folder still waits beside it.
    ASSERT_EQ(f.journalled.size(), 2u);
    EXPECT_EQ(f.journalled[0].undo, f.restore_record());
    EXPECT_EQ(f.journalled[1].undo, *r);
    EXPECT_EQ(f.journalled[1].reaper_then, "new reaper");
    EXPECT_TRUE(f.journalled[1].old_kept_then);
  }
}

TEST(InstallerStepTest, AnInstallerThatChangesNothingRecordsEmptyLists) {
  InstallerFixture f;
  f.take();
  f.launcher("exit 0\n");
  const auto r = f.run(true);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, UndoInfo(ProgramDirDiff{model::path_text(f.target), model::path_text(f.snapshot), {}, {}, {}, {}}));
}

TEST(InstallerStepTest, AFailedInstallerIsRolledBackFromTheSnapshot) {
  struct Case {
    const char* name;
    bool snapshot;
    std::string after;  // shell run after the privileged copy, before it fails
    std::string reaper;  // the program afterwards
    bool plugin_back;    // the file the new version does not have
    std::string err;     // {} the program folder
  };
  const std::vector<Case> cases = {
      {"with a snapshot", true, "", "old reaper", true, ""},
      {"a snapshot copy lost", true, "rm -f \"$SNAP/Plugins/old-only.so\"\n", "old reaper", false,
       "lvkw: the REAPER program folder {} could not be put back whole (1 paths left as the installer left them)\n"},
      {"no snapshot: left as the installer left it", false, "", "new reaper", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallerFixture f;
    if (c.snapshot) f.take();
    const auto before = tree_snapshot(f.target);
    // The real copy (a whole swap), then a failure.
    f.launcher("SNAP='" + f.snapshot.string() + "'\n\"$@\" || exit 2\n" + c.after + "exit 1\n");
    testing::internal::CaptureStderr();
    const auto r = f.run(true);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), fmt::format("copying REAPER to {} failed (exit status: 1)", f.target.string()));
    EXPECT_EQ(f.records(), std::vector<UndoInfo>{c.snapshot ? f.restore_record() : UndoInfo(UndoNone{})});
    EXPECT_EQ(err, fmt::format(fmt::runtime(c.err), f.target.string()));
    EXPECT_EQ(read_file(f.target / "reaper"), c.reaper);
    EXPECT_EQ(fs::exists(f.target / "Plugins/old-only.so"), c.plugin_back);
    if (c.plugin_back) {
      EXPECT_EQ(tree_snapshot(f.target), before);
    }
  }
}

TEST(InstallerStepTest, AComparisonThatFailsFailsTheStep) {
  InstallerFixture f;
  f.take();
  // A name that is not UTF-8 cannot be looked up under its text.
  lvkw_test::reaper_archive(f.stage / "reaper.tar.xz", {lvkw_test::tar_file("caf\xe9.txt", "x")});
  const auto r = f.run(true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::Io);
  EXPECT_EQ(r.error().text(), model::path_text(f.target / "caf\xe9.txt"));
  // The installation stands, as without a record; the previous folder goes.
  EXPECT_EQ(read_file(f.target / "reaper"), "new reaper");
  EXPECT_FALSE(fs::exists(sibling_suffixed(f.target)));
  EXPECT_EQ(f.records(), std::vector<UndoInfo>{f.restore_record()});
}

TEST(InstallerStepTest, TheRunsCancelFlagStopsThePrivilegedCopy) {
  InstallerFixture f;
  f.take();
  const auto before = tree_snapshot(f.target);
  f.launcher("sleep 30\n");
  f.cancel = true;
  const auto r = f.run(true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::Cancelled);
  EXPECT_EQ(tree_snapshot(f.target), before);
}

TEST(InstallerStepTest, ARefusedJournalWriteStopsBeforeTheInstaller) {
  InstallerFixture f;
  f.take();
  const auto before = tree_snapshot(f.tmp.path() / "opt");
  f.refuse = Error::io(f.res / "journal.json", std::make_error_code(std::errc::no_space_on_device));
  const auto r = f.run(true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), *f.refuse);
  EXPECT_EQ(f.records(), std::vector<UndoInfo>{f.restore_record()});
  EXPECT_EQ(tree_snapshot(f.tmp.path() / "opt"), before);
  EXPECT_FALSE(fs::exists(f.tmp / "home/desktop.log"));
}

// Undo of the restore record journalled before the installer: what a kill
// at each moment of the installation leaves behind, then undo.
TEST(InstallerUndoTest, TheRestoreRecordPutsBackAnInterruptedSwapOnly) {
  enum class Expect { Back, LeftAlone, Refused };
  struct Case {
    const char* name;
    std::string rel;  // the program folder below the test folder
    std::function<void(const InstallerFixture&)> before_run;
    std::function<void(const InstallerFixture&)> killed;
    Expect expect;
    bool portable = false;
  };
  const auto half_copy = [](const InstallerFixture& f) {
    fs::rename(f.target, sibling_suffixed(f.target));
    lvkw_test::write_file(f.target / "Plugins/libx.so", "half");
  };
  const auto stale_sibling = [](const InstallerFixture& f) {
    lvkw_test::write_file(sibling_suffixed(f.target) / "reaper", "stale reaper");
  };
  const std::vector<Case> cases = {
      {"half-copied swap", "opt/REAPER", {}, half_copy, Expect::Back},
      {"renamed aside, nothing copied yet", "opt/REAPER", {},
       [](const InstallerFixture& f) { fs::rename(f.target, sibling_suffixed(f.target)); }, Expect::Back},
      {"killed before the swap began, a stale sibling beside it", "opt/REAPER", stale_sibling, {}, Expect::Back},
      {"filled in place", "opt/REAPER", {},
       [](const InstallerFixture& f) { lvkw_test::write_file(f.target / "reaper", "half"); }, Expect::LeftAlone},
      {"a portable installation", "opt/REAPER", {}, half_copy, Expect::LeftAlone, true},
      {"the home folder", "home", stale_sibling,
       [](const InstallerFixture& f) { lvkw_test::write_file(f.target / "reaper", "half"); }, Expect::LeftAlone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallerFixture f(c.rel);
    if (c.portable) f.install.kind = model::InstallKind::Portable;
    if (c.before_run) c.before_run(f);
    const auto start = f.pictures();
    f.take();
    if (c.killed) c.killed(f);
    const auto killed = f.pictures();

    Journal j;
    j.id = kId;
    j.time = "2030-01-01T00:00:00Z";
    j.install_id = f.install.id;
    j.title = "REAPER";
    j.applied = {{Step(BackupProgramDir{f.target.string()}), UndoNone{}},
                 {Step(f.step(true)), f.restore_record()}};
    ASSERT_TRUE(write_journal(f.res, j));
    j.trusted = true;
    const auto report = undo(j, f.install);
    ASSERT_TRUE(report) << report.error().message();
    if (c.expect == Expect::Back) {
      EXPECT_EQ(*report, (UndoReport{2, {}}));
      EXPECT_EQ(f.pictures(), start);
    } else {
      EXPECT_EQ(*report, (UndoReport{1, {"Run REAPER installer"}}));
      EXPECT_EQ(f.pictures(), killed);
    }
  }
}

TEST(InstallerUndoTest, ARestoreRecordForAnotherFolderIsRefused) {
  InstallerFixture f;
  f.take();
  Journal j;
  j.id = kId;
  j.time = "2030-01-01T00:00:00Z";
  j.install_id = f.install.id;
  j.title = "REAPER";
  const std::string other = model::path_text(f.tmp / "elsewhere");
  j.applied = {{Step(f.step(true)), ProgramDirRestore{other, model::path_text(f.snapshot), {}}}};
  ASSERT_TRUE(write_journal(f.res, j));
  j.trusted = true;
  const auto report = undo(j, f.install);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(*report, (UndoReport{0, {"Run REAPER installer: unsafe path in journal: " + other}}));
}

}  // namespace
}  // namespace lvkw_core::exec
