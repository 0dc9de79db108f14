/*
 * Drives startup_update, which looks at a saved record of a downloaded build, decides whether to
 * apply it and tidies up afterwards. StartupWorld lays out data, download and program paths in a
 * temporary folder and passes them in as seams, with an apply that records its arguments and
 * changes nothing. The tests compare the return value, the recorded applies, the state file and
 * the files on disk. A true result means that an apply succeeded.
 */
#include "app/startup_update.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/selfupdate/state.hpp"
#include "core/util/hash.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tree_snapshot.hpp"

namespace lvkw_app {
namespace {

namespace fs = std::filesystem;
namespace selfupdate = lvkw_core::selfupdate;
using lvkw_core::Error;
using selfupdate::InstallKind;

constexpr std::string_view kBuildName = "lv-kestrelwarden-1.5.0-linux-x86_64";
constexpr std::string_view kBuildBytes = "the new build";

struct StartupApplyCall {
  InstallKind kind;
  fs::path target;
  fs::path file;
  friend bool operator==(const StartupApplyCall&, const StartupApplyCall&) = default;
};

// A data folder, a download folder and a running target inside one temporary
// folder, reached only through the seams; apply is recorded.
class StartupWorld {
 public:
  fs::path data_dir() const { return tmp_ / "data"; }
  fs::path update_dir() const { return tmp_ / "cache/update"; }
  fs::path target() const { return tmp_ / "bin/lv-kestrelwarden"; }
  const lvkw_test::TempDir& tmp() const { return tmp_; }

  // A download of the new build in the update folder and its record.
  selfupdate::Pending download(std::string version, bool good_digest = true) const {
    // TempDir::write is given paths relative to the temporary folder, so the absolute update
    // folder is turned back into cache/update first.
    const fs::path file = tmp_.write(update_dir().lexically_relative(tmp_.path()) / kBuildName, kBuildBytes);
    // With good_digest false the file itself is unchanged; the record is what disagrees, because
    // it carries the digest of "other bytes".
    const std::string digest = lvkw_core::util::hash::sha256_hex(good_digest ? kBuildBytes : "other bytes");
    return {std::move(version), std::string(kBuildName), file.native(), digest};
  }
  fs::path download_file() const { return update_dir() / kBuildName; }

  // ASSERT_TRUE needs a function that returns void, and on failure it leaves just this helper: the
  // calling test goes on.
  void save_pending(const selfupdate::Pending& pending) const {
    ASSERT_TRUE(selfupdate::UpdateState::save({.last_check = 7, .pending = pending}, data_dir()));
  }
  selfupdate::UpdateState state() const { return selfupdate::UpdateState::load(data_dir()); }

  // The lambdas hold a pointer to this world, so the world must outlive the seams. The kind and
  // mode are copied in, while the folders and apply_result are looked up when a seam is called.
  StartupUpdateSeams seams(InstallKind kind, std::optional<std::string> mode) {
    StartupUpdateSeams seams;
    seams.current_kind = [this, kind] { return selfupdate::RunningKind{.kind = kind, .target = target()}; };
    seams.data_dir = [this] { return lvkw_core::Result<fs::path>(data_dir()); };
    seams.update_dir = [this] { return lvkw_core::Result<fs::path>(update_dir()); };
    seams.update_mode = [this, mode = std::move(mode)] {
      // Counted so that a test can prove that the settings were not consulted at all.
      ++mode_reads;
      return mode;
    };
    seams.apply = [this](InstallKind k, const fs::path& t, const fs::path& f) -> lvkw_core::Result<void> {
      // Recorded before the result is returned, so an apply that fails is still listed.
      applies.push_back({k, t, f});
      return apply_result;
    };
    return seams;
  }

  std::vector<StartupApplyCall> applies;
  // Starts as a success; a test assigns an error here to make the recorded apply fail.
  lvkw_core::Result<void> apply_result;
  int mode_reads = 0;

 private:
  lvkw_test::TempDir tmp_;
};

lvkw_core::Result<fs::path> no_folder() { return std::unexpected(Error::not_found("no safe folder")); }

TEST(StartupUpdateTest, WithoutAStateFileRemovesOnlyTheOldTargetAndWritesNothing) {
  StartupWorld world;
  world.tmp().write("bin/lv-kestrelwarden", "running");
  world.tmp().write("bin/lv-kestrelwarden.old", "replaced last time");
  fs::create_directories(world.data_dir());
  const auto before = lvkw_test::tree_snapshot(world.tmp().path());

  EXPECT_FALSE(startup_update(world.seams(InstallKind::LinuxBinary, "auto")));

  // Comparing the whole tree also shows that no state file was created in the empty data folder.
  // The running program stays and just its .old neighbour goes.
  EXPECT_EQ(lvkw_test::tree_changes(before, lvkw_test::tree_snapshot(world.tmp().path()), {}),
            std::vector<std::string>{"removed bin/lv-kestrelwarden.old"});
  EXPECT_EQ(world.mode_reads, 0);
  EXPECT_TRUE(world.applies.empty());
}

// Whatever the verdict, the record is cleared, last_check keeps its 7 and the download is deleted;
// what varies is whether apply runs and what is returned. This holds after a failed apply too, so
// the next start does not find the same download to try again.
TEST(StartupUpdateTest, ClearsTheRecordRemovesTheDownloadAndAppliesOnlyWhenAllowed) {
  struct Row {
    std::string label;
    std::string version;
    std::optional<std::string> mode;  // none: the store cannot be opened
    InstallKind kind;
    bool good_digest;
    bool apply_fails;
    // Puts Services::default_apply_update in place of the recorder, so the refusal comes from the
    // real function and the list of recorded applies stays empty.
    bool real_apply;
    bool expect_applied;  // apply called once with (kind, target, file)
    bool expect_result;
  };
  // Versions are judged against the running 1.4.4: 1.4.3 and 1.4.4 are not newer, 1.4.10 and 1.5.0
  // are. The mode must match auto exactly, so Auto applies nothing, and neither do the package
  // kinds LinuxDeb and WinMsi.
  const std::vector<Row> rows = {
      {"same version", "1.4.4", "auto", InstallKind::LinuxBinary, true, false, false, false, false},
      {"older version", "1.4.3", "auto", InstallKind::LinuxBinary, true, false, false, false, false},
      {"notify", "1.5.0", "notify", InstallKind::LinuxBinary, true, false, false, false, false},
      {"off", "1.5.0", "off", InstallKind::LinuxBinary, true, false, false, false, false},
      {"capital Auto", "1.5.0", "Auto", InstallKind::LinuxBinary, true, false, false, false, false},
      {"store unreadable", "1.5.0", std::nullopt, InstallKind::LinuxBinary, true, false, false, false, false},
      {"bad digest", "1.5.0", "auto", InstallKind::LinuxBinary, false, false, false, false, false},
      {"deb package", "1.5.0", "auto", InstallKind::LinuxDeb, true, false, false, false, false},
      {"msi package", "1.5.0", "auto", InstallKind::WinMsi, true, false, false, false, false},
      {"applied", "1.5.0", "auto", InstallKind::LinuxBinary, true, false, false, true, true},
      // Numeric order, not text order: 1.4.10 is newer than 1.4.4.
      {"applied, two-digit part", "1.4.10", "auto", InstallKind::MacBinary, true, false, false, true, true},
      {"apply fails", "1.5.0", "auto", InstallKind::LinuxAppImage, true, true, false, true, false},
      {"installer refused by apply", "1.5.0", "auto", InstallKind::WinInstaller, true, false, true, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    StartupWorld world;
    world.save_pending(world.download(row.version, row.good_digest));
    if (row.apply_fails) world.apply_result = std::unexpected(Error::other("apply failed"));
    StartupUpdateSeams seams = world.seams(row.kind, row.mode);
    if (row.real_apply) seams.apply = Services::default_apply_update;

    EXPECT_EQ(startup_update(seams), row.expect_result);

    // The expected target is the one current_kind reports, and the file is the recorded download
    // in the update folder.
    const std::vector<StartupApplyCall> expected_applies =
        row.expect_applied ? std::vector<StartupApplyCall>{{row.kind, world.target(), world.download_file()}}
                           : std::vector<StartupApplyCall>{};
    EXPECT_EQ(world.applies, expected_applies);
    EXPECT_EQ(world.state(), (selfupdate::UpdateState{.last_check = 7, .pending = std::nullopt}));
    EXPECT_FALSE(fs::exists(world.download_file()));
  }
}

TEST(StartupUpdateTest, AnUntrustedRecordOrMissingFolderTouchesNoFile) {
  struct Row {
    std::string label;
    // Changes the record or the seams of a world with a verified newer download.
    std::function<void(StartupWorld&, selfupdate::Pending&, StartupUpdateSeams&)> arrange;
    // False just for the missing data folder: without it the state file cannot be reached, so the
    // record stays as it was. A missing update folder still lets the record be cleared.
    bool expect_cleared;
  };
  const std::vector<Row> rows = {
      {"path outside the update folder",
       [](StartupWorld& world, selfupdate::Pending& pending, StartupUpdateSeams&) {
         // Bytes and digest are right here, so the location alone rules the record out.
         pending.path = world.tmp().write("elsewhere/" + std::string(kBuildName), kBuildBytes).native();
       },
       true},
      {"name climbing out",
       [](StartupWorld& world, selfupdate::Pending& pending, StartupUpdateSeams&) {
         world.tmp().write("cache/" + std::string(kBuildName), kBuildBytes);
         pending.name = "../" + std::string(kBuildName);
         // The update folder is cache/update, so this path leads to the file just written in
         // cache. It exists with matching bytes and agrees with the recorded name, which leaves
         // the climb out of the folder as the reason to refuse.
         pending.path = (world.update_dir() / pending.name).native();
       },
       true},
      {"link in the update folder",
       [](StartupWorld& world, selfupdate::Pending& pending, StartupUpdateSeams&) {
         const fs::path real = world.tmp().write("elsewhere/build", kBuildBytes);
         pending.name = "linked";
         pending.path = (world.update_dir() / "linked").native();
         // The link lies directly in the update folder and leads to bytes with the right digest,
         // so comparing folder and digest alone would let it pass.
         fs::create_symlink(real, pending.path);
       },
       true},
      {"no update folder",
       [](StartupWorld&, selfupdate::Pending&, StartupUpdateSeams& seams) { seams.update_dir = no_folder; }, true},
      {"no data folder",
       [](StartupWorld&, selfupdate::Pending&, StartupUpdateSeams& seams) { seams.data_dir = no_folder; }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    StartupWorld world;
    // This good build stays in the update folder even when a row points the record elsewhere. The
    // tree comparison below shows that it is not deleted either.
    selfupdate::Pending pending = world.download("1.5.0");
    StartupUpdateSeams seams = world.seams(InstallKind::LinuxBinary, "auto");
    row.arrange(world, pending, seams);
    // Saved after arrange, which may edit the record, and straight into the real data folder, so
    // the record exists even when the data_dir seam fails. The snapshot follows the save, so the
    // comparison holds nothing but what startup_update did.
    world.save_pending(pending);
    const auto before = lvkw_test::tree_snapshot(world.tmp().path());

    EXPECT_FALSE(startup_update(seams));

    EXPECT_TRUE(world.applies.empty());
    const auto changes = lvkw_test::tree_changes(before, lvkw_test::tree_snapshot(world.tmp().path()), {});
    if (row.expect_cleared) {
      EXPECT_EQ(changes, std::vector<std::string>{"changed data/update-state.json"});
      EXPECT_EQ(world.state().pending, std::nullopt);
    } else {
      EXPECT_EQ(changes, std::vector<std::string>{});
    }
  }
}

TEST(StartupUpdateTest, AFailedSaveDoesNotStopTheUpdate) {
  StartupWorld world;
  const selfupdate::Pending pending = world.download("1.5.0");
  world.save_pending(pending);
  // A folder where the state's temporary file goes makes every save fail.
  world.tmp().write("data/update-state.lvkw-tmp/keep", "");
  // Proves that the obstacle works before startup_update meets it.
  ASSERT_FALSE(selfupdate::UpdateState::save({}, world.data_dir()));

  EXPECT_TRUE(startup_update(world.seams(InstallKind::LinuxBinary, "auto")));

  EXPECT_EQ(world.applies,
            (std::vector<StartupApplyCall>{{InstallKind::LinuxBinary, world.target(), world.download_file()}}));
  EXPECT_FALSE(fs::exists(world.download_file()));
  // The record could not be cleared, so it still names the download although that file is now
  // gone. A later start has to cope with such a record.
  EXPECT_EQ(world.state().pending, pending);
}

}  // namespace
}  // namespace lvkw_app
