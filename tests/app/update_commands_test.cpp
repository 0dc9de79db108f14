/*
 * Runs the app_update_check and app_update_install commands in an AppWorld, against a signed
 * manifest and builds published by a test server. UpdateWorld supplies the install kind, records
 * what would be applied and can hold back the exit. A test arranges settings, a saved record or a
 * served failure, calls a command, then compares the answer with the fetched addresses, the state
 * file and the applies. An install also takes the shared run claim, which must be free again after
 * a failure but held until the exit after a replacement.
 */
#include "app/commands/update_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/manager/store.hpp"
#include "core/net/net.hpp"
#include "core/paths.hpp"
#include "core/selfupdate/state.hpp"
#include "core/util/text_case.hpp"
#include "tests/support/app_world.hpp"
#include "tests/support/command_checks.hpp"
#include "tests/support/fake_reaper.hpp"
#include "tests/support/gate.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/update_server.hpp"

namespace lvkw_app {
namespace {

namespace fs = std::filesystem;
namespace selfupdate = lvkw_core::selfupdate;
using lvkw_core::selfupdate::InstallKind;
using lvkw_test::outcome_text;
using lvkw_test::UpdateServer;
using namespace std::chrono_literals;

constexpr std::string_view kBinary = UpdateServer::kBinaryName;
// Nothing is written here, because applies are recorded instead of carried out; the path need not
// exist.
const fs::path kTarget = "/opt/lvkw/lv-kestrelwarden";

struct ApplyCall {
  InstallKind kind;
  fs::path target;
  fs::path file;
  std::string bytes;  // the file's content when apply saw it
};

// A command layer whose update checks trust the test server's key, whose
// applies are recorded (and succeed unless told otherwise), and whose program
// was installed as `kind`.
struct WorldOptions {
  InstallKind kind = InstallKind::LinuxBinary;
  std::string version = "1.5.0";
  // When set, the exit waits at this gate instead of sleeping.
  lvkw_test::Gate* exit_gate = nullptr;
};

class UpdateWorld {
 public:
  // Members are built in declaration order, so server is ready when the callback given to app
  // calls server.check(). The callback captures options by reference and must therefore run before
  // this constructor returns; the lambdas that run later hold copies of the kind and the gate.
  // Publishing waits for the body because the fetcher belongs to app.
  explicit UpdateWorld(WorldOptions options = {})
      : server(options.version), app([&](Services& services) {
          services.check_update = server.check();
          services.current_kind = [kind = options.kind] {
            return selfupdate::RunningKind{.kind = kind, .target = kTarget};
          };
          // The file is read at the moment of the apply, so later changes to it cannot alter what
          // a test compares. The mutex lets the test read the list and set the result whichever
          // thread applies.
          services.apply_update = [this](InstallKind kind, const fs::path& target, const fs::path& file) {
            std::lock_guard lock(mu_);
            applies_.push_back({kind, target, file, lvkw_test::read_file(file)});
            return apply_result_;
          };
          // Removes the real wait before the exit. With a gate, pause ignores the duration and
          // blocks until the test opens the gate.
          services.exit_delay = std::chrono::milliseconds(0);
          if (auto* gate = options.exit_gate) {
            services.pause = [gate](std::chrono::milliseconds) { gate->wait(); };
          }
        }) {
    server.publish(app.fetcher());
  }

  // Reads the stored settings first and writes them back with two fields changed, so the others
  // keep their values.
  void set_settings(std::string_view mode, bool offline = false) {
    auto store = lvkw_core::manager::Store::open_default();
    ASSERT_TRUE(store);
    auto settings = store->settings();
    settings.update_mode = std::string(mode);
    settings.offline = offline;
    ASSERT_TRUE(store->set_settings(settings));
  }
  // From here on each apply returns this error, but its arguments are still recorded.
  void fail_apply(lvkw_core::Error error) {
    std::lock_guard lock(mu_);
    apply_result_ = std::unexpected(std::move(error));
  }
  std::vector<ApplyCall> applies() {
    std::lock_guard lock(mu_);
    return applies_;
  }

  fs::path state_dir() const { return lvkw_core::paths::manager_data_dir().value(); }
  fs::path state_file() const { return state_dir() / "update-state.json"; }
  selfupdate::UpdateState state() const { return selfupdate::UpdateState::load(state_dir()); }
  void save(const selfupdate::UpdateState& state) const {
    ASSERT_TRUE(selfupdate::UpdateState::save(state, state_dir()));
  }
  fs::path update_dir() const { return selfupdate::update_dir().value(); }

  // Lists the addresses in the order in which the fetcher recorded them, so comparing with the two
  // lists below also checks that the manifest comes before its signature and the binary last.
  std::vector<std::string> fetched() {
    std::vector<std::string> urls;
    for (const auto& call : app.fetcher().calls()) urls.push_back(call.url);
    return urls;
  }
  std::vector<std::string> only_the_manifest() const { return {server.manifest_url(), server.signature_url()}; }
  std::vector<std::string> manifest_and_binary() const {
    return {server.manifest_url(), server.signature_url(), server.file_url(kBinary)};
  }

  // The claim is a temporary that is released again when the statement ends, so asking does not
  // keep it.
  bool claim_free() { return claim_run(app.shared(), "test").has_value(); }

  // The record of a verified download of the served binary in the update folder.
  selfupdate::Pending verified_download() const {
    // Written straight to disk, not fetched, so it adds nothing to the list that fetched()
    // returns.
    const fs::path file = update_dir() / kBinary;
    lvkw_test::write_file(file, server.file_body(kBinary));
    return {server.version(), std::string(kBinary), file.native(), server.file_sha256(kBinary)};
  }

 private:
  std::mutex mu_;
  std::vector<ApplyCall> applies_;
  lvkw_core::Result<void> apply_result_;

 public:
  UpdateServer server;
  lvkw_test::AppWorld app;  // last: destroyed first, while the rest still lives
};

// Gives the flag as JSON text, "true" or "false". An error, or a value without the flag, becomes a
// text with the full outcome, so a failed comparison shows what the command really answered.
std::string pending_flag(const Outcome& outcome) {
  const auto* value = std::get_if<json::Json>(&outcome);
  if (!value || !value->contains("pending")) return "no answer: " + outcome_text(outcome);
  return value->at("pending").dump();
}

TEST(UpdateCheckTest, AnswersTheInfoAndDownloadsOnlyInAutoModeForAReplaceableKind) {
  struct Row {
    std::string mode;
    InstallKind kind;
    bool downloads;
  };
  const std::vector<Row> rows = {
      {"notify", InstallKind::LinuxBinary, false},
      {"auto", InstallKind::LinuxDeb, false},  // openFile: the package is only handed over on install
      {"Auto", InstallKind::LinuxBinary, false},
      {"auto", InstallKind::LinuxBinary, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode + " " + std::string(json::to_json(row.kind).get<std::string>()));
    UpdateWorld world({.kind = row.kind});
    world.set_settings(row.mode);
    // An earlier download of another release: a new download leaves its file.
    const fs::path older = world.update_dir() / "lv-kestrelwarden-linux-1.4.9";
    lvkw_test::write_file(older, "older build");
    const selfupdate::Pending older_record{"1.4.9", "lv-kestrelwarden-linux-1.4.9", older.native(),
                                           lvkw_core::net::sha256_hex("older build")};
    // The 7 is a recognisable old check time; each row must replace it, whether or not it
    // downloads.
    world.save({.last_check = 7, .pending = older_record});

    const Outcome answer = world.app.call("app_update_check");
    EXPECT_EQ(pending_flag(answer), row.downloads ? "true" : "false");
    const auto state = world.state();
    EXPECT_GT(state.last_check, 1700000000u);
    if (row.downloads) {
      const fs::path file = world.update_dir() / kBinary;
      EXPECT_EQ(world.fetched(), world.manifest_and_binary());
      EXPECT_EQ(lvkw_test::read_file(file), world.server.file_body(kBinary));
      // The new record takes the place of the one for 1.4.9, while the file of 1.4.9 stays on
      // disk.
      EXPECT_EQ(state.pending, (selfupdate::Pending{"1.5.0", std::string(kBinary), file.native(),
                                                    world.server.file_sha256(kBinary)}));
    } else {
      EXPECT_EQ(world.fetched(), world.only_the_manifest());
      // The answer says that nothing is pending, yet the record for 1.4.9 stays: a check that
      // finds a newer build but does not download it leaves the record alone.
      EXPECT_EQ(state.pending, older_record);
    }
    EXPECT_EQ(lvkw_test::read_file(older), "older build");
  }
}

// Compares the whole JSON text, so a renamed, missing or reordered field fails here. Size, digest
// and address are taken from the server, so they follow whatever file it publishes.
TEST(UpdateCheckTest, ExactAnswerForTheDebKind) {
  UpdateWorld world({.kind = InstallKind::LinuxDeb});
  const std::string name(UpdateServer::kDebName);
  EXPECT_EQ(outcome_text(world.app.call("app_update_check")),
            R"j(value {"current":"1.4.4","latest":"1.5.0","available":true,"kind":"linuxDeb",)j"
            R"j("kindLabel":"Installed (.deb package)","portable":false,"strategy":"openFile","file":{"name":")j" +
                name + R"(","label":"Linux","bytes":)" + std::to_string(world.server.file_body(name).size()) +
                R"(,"sha256":")" + world.server.file_sha256(name) + R"(","url":")" + world.server.file_url(name) +
                R"("},"pending":false})");
}

// Whoever can write update-state.json writes the record: only a record that
// names, inside the update folder, a verified file of exactly the offered
// build stands in for a download. Any other is neither applied nor deleted.
struct RecordCase {
  std::string name;
  // True when a check reports the record as pending and an install applies its file without
  // downloading the binary again.
  bool counts;
  // Makes the record (and whatever files it names); `keep` gets files that
  // must survive untouched.
  std::function<selfupdate::Pending(UpdateWorld&, std::vector<fs::path>& keep)> make;
};

// Three tests run this table: a check without a download, an install, and a check that finds
// nothing newer. A row starts from a right file or record and spoils one property, so its name
// tells which comparison is at work.
std::vector<RecordCase> record_cases() {
  return {
      {"verified download", true, [](UpdateWorld& w, auto&) { return w.verified_download(); }},
      {"digest in upper case", true,
       [](UpdateWorld& w, auto&) {
         auto record = w.verified_download();
         // Digests are compared without regard to letter case, so this record still counts.
         record.sha256 = lvkw_core::util::text_case::ascii_upper(record.sha256);
         return record;
       }},
      {"file changed on disk", false,
       [](UpdateWorld& w, auto&) {
         auto record = w.verified_download();
         // The record keeps the digest of the served binary, so the file no longer matches its own
         // record.
         lvkw_test::write_file(record.path, "changed");
         return record;
       }},
      {"digest of another file than the manifest's", false,
       [](UpdateWorld& w, auto&) {
         auto record = w.verified_download();
         lvkw_test::write_file(record.path, "other build");
         // File and record agree with each other here; comparing them with the digest in the
         // manifest is what rules the record out.
         record.sha256 = lvkw_core::net::sha256_hex("other build");
         return record;
       }},
      {"other version text", false,
       [](UpdateWorld& w, auto&) {
         auto record = w.verified_download();
         record.version = "1.5.0.0";
         return record;
       }},
      {"outside the update folder", false,
       [](UpdateWorld& w, std::vector<fs::path>& keep) {
         const fs::path file = w.app.home() / "elsewhere" / kBinary;
         lvkw_test::write_file(file, w.server.file_body(kBinary));
         keep.push_back(file);
         // Name, bytes and digest all fit the offered build; the folder alone is wrong.
         return selfupdate::Pending{"1.5.0", std::string(kBinary), file.native(), w.server.file_sha256(kBinary)};
       }},
      {"name climbing out", false,
       [](UpdateWorld& w, std::vector<fs::path>& keep) {
         // The folder exists, so that the recorded path reaches the file.
         fs::create_directories(w.update_dir());
         // This is the file that the update folder followed by ../x leads to, so the record names
         // an existing file with the right bytes.
         const fs::path file = w.update_dir().parent_path() / "x";
         lvkw_test::write_file(file, w.server.file_body(kBinary));
         keep.push_back(file);
         return selfupdate::Pending{"1.5.0", "../x", (w.update_dir() / "../x").native(),
                                    w.server.file_sha256(kBinary)};
       }},
      {"link in the update folder", false,
       [](UpdateWorld& w, std::vector<fs::path>& keep) {
         const fs::path target = w.app.home() / "elsewhere" / kBinary;
         lvkw_test::write_file(target, w.server.file_body(kBinary));
         fs::create_directories(w.update_dir());
         // The link takes the very path that a new download uses, so the install test also covers
         // downloading while a link is already there.
         fs::create_symlink(target, w.update_dir() / kBinary);
         keep.push_back(target);
         return selfupdate::Pending{"1.5.0", std::string(kBinary), (w.update_dir() / kBinary).native(),
                                    w.server.file_sha256(kBinary)};
       }},
  };
}

// No settings are saved here, so the default mode applies and the binary is not fetched. The
// record stays in the state file even when it does not count, because this check neither replaces
// nor clears it.
TEST(UpdateCheckTest, PendingOnlyForARecordThatCountsAndTheRecordStaysInNotifyMode) {
  for (const RecordCase& c : record_cases()) {
    SCOPED_TRACE(c.name);
    UpdateWorld world;
    std::vector<fs::path> keep;
    const selfupdate::Pending record = c.make(world, keep);
    world.save({.last_check = 7, .pending = record});

    EXPECT_EQ(pending_flag(world.app.call("app_update_check")), c.counts ? "true" : "false");
    EXPECT_EQ(world.state().pending, record);
    EXPECT_EQ(world.fetched(), world.only_the_manifest());
    for (const fs::path& file : keep) EXPECT_EQ(lvkw_test::read_file(file), world.server.file_body(kBinary));
  }
}

TEST(UpdateInstallTest, ReusesOnlyARecordThatCountsAndNeverTouchesAnotherFile) {
  for (const RecordCase& c : record_cases()) {
    SCOPED_TRACE(c.name);
    UpdateWorld world;
    std::vector<fs::path> keep;
    const selfupdate::Pending record = c.make(world, keep);
    world.save({.last_check = 7, .pending = record});

    EXPECT_EQ(outcome_text(world.app.call("app_update_install")), R"(value {"restart":true})");
    // The manifest and its signature are fetched in both cases, since the record has to be
    // compared with the build on offer. A record that counts saves the download of the binary and
    // nothing else.
    EXPECT_EQ(world.fetched(), c.counts ? world.only_the_manifest() : world.manifest_and_binary());
    const auto applies = world.applies();
    ASSERT_EQ(applies.size(), 1u);
    EXPECT_EQ(applies[0].kind, InstallKind::LinuxBinary);
    EXPECT_EQ(applies[0].target, kTarget);
    // The applied file is the one in the update folder, even when the record named a path
    // elsewhere.
    EXPECT_EQ(applies[0].file, world.update_dir() / kBinary);
    EXPECT_EQ(applies[0].bytes, world.server.file_body(kBinary));
    for (const fs::path& file : keep) EXPECT_EQ(lvkw_test::read_file(file), world.server.file_body(kBinary));
    // Cleared after applying; the time of the last check is the check's business.
    EXPECT_EQ(world.state(), (selfupdate::UpdateState{.last_check = 7, .pending = std::nullopt}));
    // The exit comes after the answer, so the test waits for it before the world is torn down.
    EXPECT_TRUE(world.app.host().wait_for_call("exit", 1, 10s));
  }
}

TEST(UpdateCheckTest, UpToDateClearsTheRecordAndDeletesOnlyATrustedFile) {
  for (const RecordCase& c : record_cases()) {
    SCOPED_TRACE(c.name);
    // The served version equals the running 1.4.4, so there is nothing newer and any record is out
    // of date.
    UpdateWorld world({.version = "1.4.4"});
    world.set_settings("auto");
    std::vector<fs::path> keep;
    const selfupdate::Pending record = c.make(world, keep);
    // Asked before the command runs, because the command may delete the file. pending_file gets
    // the record and the folder but no manifest, so its verdict can differ from c.counts.
    const bool trusted = selfupdate::pending_file(record, world.update_dir()).has_value();
    world.save({.last_check = 7, .pending = record});

    EXPECT_EQ(pending_flag(world.app.call("app_update_check")), "false");
    EXPECT_EQ(world.state().pending, std::nullopt);
    EXPECT_GT(world.state().last_check, 7u);
    // symlink_status looks at the link itself and not at its target, so the link row tests whether
    // the link is still in the update folder.
    EXPECT_EQ(fs::exists(fs::symlink_status(record.path)), !trusted);
    for (const fs::path& file : keep) EXPECT_EQ(lvkw_test::read_file(file), world.server.file_body(kBinary));
    EXPECT_EQ(world.fetched(), world.only_the_manifest());
  }
}

// A failed check, download or save leaves update-state.json as it was.
TEST(UpdateCheckTest, FailuresAnswerTheErrorAndKeepTheStateFile) {
  struct Row {
    std::string name;
    std::function<void(UpdateWorld&)> arrange;
    std::string code;
  };
  // The first row fails at the signature, before any download; the other two get past the manifest
  // and fail on the binary. A network error is answered with the code offline even though offline
  // mode is off.
  const std::vector<Row> rows = {
      {"bad signature", [](UpdateWorld& w) { w.server.publish_bad_signature(w.app.fetcher()); }, "unsupported"},
      {"download fails",
       [](UpdateWorld& w) {
         w.app.fetcher().fail(w.server.file_url(kBinary), lvkw_core::Error::network("connection refused"));
       },
       "offline"},
      {"download with the wrong bytes",
       [](UpdateWorld& w) { w.app.fetcher().serve(w.server.file_url(kBinary), "tampered"); }, "checksum"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    UpdateWorld world;
    world.set_settings("auto");
    world.save({.last_check = 7, .pending = std::nullopt});
    // Comparing the raw bytes also shows that last_check stays 7: a failed check does not count as
    // a check.
    const std::string before = lvkw_test::read_file(world.state_file());
    row.arrange(world);

    const Outcome answer = world.app.call("app_update_check");
    ASSERT_TRUE(std::holds_alternative<ApiError>(answer)) << outcome_text(answer);
    EXPECT_EQ(std::get<ApiError>(answer).code_text(), row.code) << outcome_text(answer);
    EXPECT_EQ(lvkw_test::read_file(world.state_file()), before);
  }
}

TEST(UpdateCheckTest, AStateFileThatCannotBeSavedIsTheAnswer) {
  UpdateWorld world;
  // A folder in the place of the state file makes the save fail. The command then answers with
  // that error instead of the update info, and the folder must still be there afterwards.
  fs::create_directories(world.state_file());
  const Outcome answer = world.app.call("app_update_check");
  ASSERT_TRUE(std::holds_alternative<ApiError>(answer)) << outcome_text(answer);
  EXPECT_EQ(std::get<ApiError>(answer).code, ApiCode::Other);
  EXPECT_TRUE(std::get<ApiError>(answer).message.starts_with("io ")) << outcome_text(answer);
  EXPECT_TRUE(fs::is_directory(world.state_file()));
}

TEST(UpdateCommandsTest, OfflineRefusesBothBeforeAnyFetchOrWrite) {
  for (std::string_view command : {"app_update_check", "app_update_install"}) {
    SCOPED_TRACE(command);
    UpdateWorld world;
    world.set_settings("auto", /*offline=*/true);
    EXPECT_EQ(outcome_text(world.app.call(command)),
              R"(error {"code":"offline","message":"network: offline mode is on"})");
    EXPECT_TRUE(world.fetched().empty());
    // This world saved no state, so a file here could come only from the command.
    EXPECT_FALSE(fs::exists(world.state_file()));
    EXPECT_TRUE(world.applies().empty());
    EXPECT_TRUE(world.claim_free());
  }
}

// Every failure of an install lets the claim go, leaves the state as it was
// and ends nothing.
TEST(UpdateInstallTest, FailuresAnswerTheErrorReleaseTheClaimAndKeepTheState) {
  struct Row {
    std::string name;
    std::string version;
    std::function<void(UpdateWorld&)> arrange;
    std::string answer;
    // Just the last row gets as far as apply; the others fail earlier and must record none.
    std::size_t applies;
  };
  const std::vector<Row> rows = {
      {"nothing newer", "1.4.4", [](UpdateWorld&) {}, R"(error {"code":"other","message":"already up to date"})", 0},
      {"bad signature", "1.5.0", [](UpdateWorld& w) { w.server.publish_bad_signature(w.app.fetcher()); },
       R"(error {"code":"unsupported","message":"unsupported: update signature: does not match"})", 0},
      {"download fails", "1.5.0",
       [](UpdateWorld& w) {
         w.app.fetcher().fail(w.server.file_url(kBinary), lvkw_core::Error::network("connection refused"));
       },
       R"(error {"code":"offline","message":"network: connection refused"})", 0},
      {"apply fails", "1.5.0", [](UpdateWorld& w) { w.fail_apply(lvkw_core::Error::unsupported("no target")); },
       R"(error {"code":"unsupported","message":"unsupported: no target"})", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    UpdateWorld world({.version = row.version});
    // Names an older release whose file is never written, so it cannot stand in for the download.
    // It is there to show that a failed install does not clear or rewrite a record.
    const selfupdate::Pending stale{"1.4.9", "lv-kestrelwarden-linux-1.4.9",
                                    (world.update_dir() / "lv-kestrelwarden-linux-1.4.9").native(), std::string(64, 'a')};
    world.save({.last_check = 7, .pending = stale});
    const std::string before = lvkw_test::read_file(world.state_file());
    row.arrange(world);

    EXPECT_EQ(outcome_text(world.app.call("app_update_install")), row.answer);
    EXPECT_EQ(world.applies().size(), row.applies);
    EXPECT_EQ(lvkw_test::read_file(world.state_file()), before);
    // A successful replacement holds the claim until the exit, so a free claim together with no
    // exit in the log means that no exit is still due.
    EXPECT_TRUE(world.claim_free());
    EXPECT_EQ(world.app.host().count(lvkw_test::RecordingHost::Entry::Kind::Call, "exit"), 0u);
  }
}

// For the deb kind apply only hands the package over, so the program is not replaced: the answer
// says restart false, no exit is logged and the claim is free as soon as the command returns.
TEST(UpdateInstallTest, OpenFileKeepsTheProgramRunningAndTheClaimFree) {
  UpdateWorld world({.kind = InstallKind::LinuxDeb});
  EXPECT_EQ(outcome_text(world.app.call("app_update_install")), R"(value {"restart":false})");
  const auto applies = world.applies();
  ASSERT_EQ(applies.size(), 1u);
  EXPECT_EQ(applies[0].file, world.update_dir() / UpdateServer::kDebName);
  EXPECT_TRUE(world.claim_free());
  EXPECT_EQ(world.app.host().count(lvkw_test::RecordingHost::Entry::Kind::Call, "exit"), 0u);
}

TEST(UpdateInstallTest, RefusedWhileAnotherHoldsTheRunClaim) {
  UpdateWorld world;
  // Has to stay alive during the call, since the claim ends with its guard. The empty lists below
  // show that the refusal comes before any fetch.
  auto held = claim_run(world.app.shared(), "i1");
  ASSERT_TRUE(held);
  EXPECT_EQ(outcome_text(world.app.call("app_update_install")),
            R"(error {"code":"unsupported","message":"another plan or backup is already running"})");
  EXPECT_TRUE(world.fetched().empty());
  EXPECT_TRUE(world.applies().empty());
}

// The program ends after the answer, and nothing can take the run claim in
// between, so no plan or backup starts only to be cut off.
TEST(UpdateInstallTest, ReplaceFileAnswersThenHoldsTheClaimUntilItExits) {
  // Declared before the world, so it is destroyed after it: the pause inside the world may still
  // be waiting at this gate.
  lvkw_test::Gate exit_gate;
  UpdateWorld world({.exit_gate = &exit_gate});
  EXPECT_EQ(outcome_text(world.app.call("app_update_install")), R"(value {"restart":true})");
  EXPECT_FALSE(world.claim_free());
  // A timeout of zero looks once without waiting; the closed gate is what keeps the exit from
  // having happened.
  EXPECT_FALSE(world.app.host().wait_for_call("exit", 1, 0s));
  exit_gate.open();

  ASSERT_TRUE(world.app.host().wait_for_call("exit", 1, 10s));
  // Checked without a wait, so the claim has to be free by the time the exit call shows up in the
  // log.
  EXPECT_TRUE(world.claim_free());
  std::vector<std::string> order;
  for (const auto& entry : world.app.host().log()) {
    order.push_back(entry.name + (entry.kind == lvkw_test::RecordingHost::Entry::Kind::Call
                                      ? " " + entry.payload.dump()
                                      : ""));
  }
  // The command's own entry comes before the exit with status 0. Calls are listed with their
  // payload and other entries by name alone, so the content of the answer plays no part in this
  // comparison.
  EXPECT_EQ(order, (std::vector<std::string>{"app_update_install", "exit 0"}));
}

}  // namespace
}  // namespace lvkw_app
