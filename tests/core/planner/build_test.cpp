/*
 * Checks how build turns a request (an action, some ids and a catalog of components) into a plan.
 * Each case fills a PlanInputBuilder with components, status rows and recorded files, calls build,
 * and compares the whole result or the error. The groups follow the work of build: choosing
 * components, removal steps, the REAPER installer, titles, and clearing files that are no longer
 * placed. Step order is part of what is checked, since a plan is a sequence. A fresh temporary
 * folder and builder per case keep the cases independent.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include <fmt/format.h>

#include "core/planner/planner.hpp"
#include "core/util/ini_text.hpp"
#include "tests/support/components.hpp"
#include "tests/support/plan_input.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_core::planner {
namespace {

namespace fs = std::filesystem;
using model::ComponentKind;
using model::InstallKind;
using model::Platform;
using model::Status;
using plan::Step;

using Ids = std::vector<std::string>;

model::Component& named(model::Component& c) {
  c.name = c.id + " name";
  return c;
}

// One catalog with a component of every status the selection tells apart.
void fill_selection_catalog(lvkw_test::PlanInputBuilder& b) {
  // Each component has one release, 1.0, with one file named after it. The order matters: A comes
  // first, and other tests reach it as components[0] and rows[0].
  const auto idx = lvkw_test::third_party_index("Idx");
  for (std::string id : {"A", "U", "UP", "K", "KP", "N", "F", "S", "W", "G1", "G2", "G3"}) {
    named(b.package(id, idx, {lvkw_test::release("1.0", {"Data/" + id})}));
  }
  // Its kind is Reaper while its id is not "reaper", which shows that the kind alone is enough to
  // refuse a removal.
  named(b.package("reaper-x", model::ReaperPage{}, {lvkw_test::release("1.0", {"x"})}, ComponentKind::Reaper));
  // Some ids are left incomplete on purpose. W and the G components have no row, FX and QR have a
  // row but no component, and Q is known only through its recorded files. QX, which the cases also
  // use, appears nowhere.
  b.row("A", Status::UpToDate, "1.0");
  b.row("U", Status::UpdateAvailable, "0.9");
  b.row("UP", Status::UpdateAvailable, "0.9").pinned = true;
  b.row("K", Status::Unknown, "?");
  b.row("KP", Status::Unknown, "?").pinned = true;
  b.row("N", Status::NotInstalled);
  b.row("F", Status::Foreign, "1.0");
  b.row("FX", Status::Foreign, "1.0");
  b.row("S", Status::Unsupported);
  b.row("QR", Status::UpToDate, "1.0").targets = {"Data/qr"};
  // G1 is listed twice among the members, so expanding the group also has to drop the repeat.
  b.groups.push_back({.id = "G1", .title = {}, .category = {}, .members = {"G1", "G2", "G1", "G3"}});
  b.old_files["Q"] = {"Data/q"};
}

// When `error` is set the plan must fail with exactly that error and the other expectations are
// not looked at. Otherwise both the components and the warnings must match, so an omitted warning
// list means none are expected.
struct SelectCase {
  std::string name;
  Action action;
  Ids ids;
  Ids components{};
  std::vector<std::string> warnings{};
  std::optional<Error> error{};
  BuildOptions options{};
};

// The expected line for a skipped pinned component, in the form warning_lines gives: kind,
// subject, message. The subject is the id, while the message uses the name.
std::string pinned(std::string_view id) { return fmt::format("pinned_skipped {}: {} name is pinned and was skipped", id, id); }

// Shows which of the requested ids end up in the plan, in which order, and which are dropped
// silently, dropped with a warning, or refused.
TEST(BuildTest, Selection) {
  const Error uninstaller = Error::unsupported("use the official uninstaller");
  // Install and reinstall expand a member to its whole group in group order, so G3, G2, G3 becomes
  // G1, G2, G3; remove and repair do not. Update takes U, warns about the pinned UP and silently
  // leaves out A and W; K joins, and KP gets a warning, only with include_unknown. A profile takes
  // components that are missing or outdated, whatever the action says. Remove checks ids in the
  // order given, so the first bad one decides the error.
  const std::vector<SelectCase> cases = {
      {"install of a group member takes the group once", Action::Install, {"G2"}, {"G1", "G2", "G3"}},
      {"members listed together", Action::Install, {"G3", "G2", "G3"}, {"G1", "G2", "G3"}},
      {"reinstall expands groups", Action::Reinstall, {"G3"}, {"G1", "G2", "G3"}},
      {"remove acts on the member only", Action::Remove, {"G2"}, {"G2"}},
      {"repair acts on the member only", Action::Repair, {"G2", "A"}, {"A"}},
      {"install selects whatever the status", Action::Install, {"A", "N", "W", "A"}, {"A", "N", "W"}},
      {"update", Action::Update, {"U", "UP", "A", "K", "KP", "W"}, {"U"}, {pinned("UP")}},
      {"update with unknown", Action::Update, {"U", "UP", "A", "K", "KP", "W"}, {"U", "K"},
       {pinned("UP"), pinned("KP")}, {}, {.include_unknown = true}},
      {"repair takes installed components only", Action::Repair, {"N", "W", "F", "S", "A", "U", "K"}, {"A", "U", "K"}},
      {"profile", Action::Install, {"A", "N", "W", "U", "UP", "K"}, {"N", "W", "U"}, {pinned("UP")}, {},
       {.is_profile = true}},
      {"profile rules whatever the action", Action::Update, {"N", "A"}, {"N"}, {}, {}, {.is_profile = true}},
      {"remove of reaper", Action::Remove, {"A", "reaper"}, {}, {}, uninstaller},
      {"remove of a component of kind reaper", Action::Remove, {"reaper-x"}, {}, {}, uninstaller},
      {"the first offending id decides", Action::Remove, {"QX", "reaper"}, {}, {},
       Error::other("unknown component: QX")},
      {"the first offending id decides, other order", Action::Remove, {"reaper", "QX"}, {}, {}, uninstaller},
      {"remove of a foreign component", Action::Remove, {"F"}, {}, {},
       Error::unsupported("F name is owned by another package; remove it in its own manager")},
      {"remove of a foreign id the catalog lacks", Action::Remove, {"FX"}, {}, {},
       Error::unsupported("FX is owned by another package; remove it in its own manager")},
      {"remove of recorded or listed ids the catalog lacks", Action::Remove, {"Q", "QR"}, {"Q", "QR"}},
      {"remove of an id nobody knows", Action::Remove, {"Q", "QX"}, {}, {}, Error::other("unknown component: QX")},
      {"install of an id the catalog lacks", Action::Install, {"A", "Q"}, {}, {}, Error::other("unknown component: Q")},
      {"update of an id the catalog lacks", Action::Update, {"QR"}, {}, {}, Error::other("unknown component: QR")},
  };
  for (const SelectCase& c : cases) {
    SCOPED_TRACE(c.name);
    lvkw_test::TempDir dir;
    lvkw_test::PlanInputBuilder b(dir.path());
    fill_selection_catalog(b);
    const auto plan = build(b.input(), c.action, c.ids, c.options);
    if (c.error) {
      ASSERT_FALSE(plan);
      EXPECT_EQ(plan.error(), *c.error) << plan.error().message();
      // There is no plan to look at after an error, so the checks below must be skipped.
      continue;
    }
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->components, c.components);
    EXPECT_EQ(lvkw_test::warning_lines(plan->warnings), c.warnings);
  }
}

// Fixes the order within one component: for each script the key binding removals, then the file
// itself, then the registry entry, then the state entry. Components follow in the order requested.
// The loop runs once with a writable ReaPack registry and once without.
TEST(BuildTest, RemovalSteps) {
  for (const bool writable : {true, false}) {
    SCOPED_TRACE(writable);
    lvkw_test::TempDir dir;
    lvkw_test::PlanInputBuilder b(dir.path());
    fill_selection_catalog(b);
    b.registry_writable = writable;
    // Two files are left of these four entries: backslashes become slashes, surrounding blanks are
    // cut, the empty entry is dropped, and the last one then repeats the first.
    b.old_files["A"] = {"Scripts\\Idx\\a.lua", "  Data/a.dat ", "", "Scripts/Idx/a.lua"};
    b.rows[0].targets = {"Data/not-used"};  // recorded files win over the row's targets
    const auto plan = build(b.input(), Action::Remove, Ids{"A", "Q", "QR", "W"});
    ASSERT_TRUE(plan) << plan.error().message();

    std::vector<Step> want;
    // A script under Scripts/ gets one removal for each of these sections, with its path taken
    // relative to Scripts/. Data files get no such steps, as the rest of the list shows.
    for (std::uint32_t section : {0u, 32060u, 32061u, 32062u, 32063u, 32065u}) {
      want.emplace_back(plan::KbScriptRemove{section, "Idx/a.lua"});
    }
    want.emplace_back(plan::RemoveFile{"Scripts/Idx/a.lua"});
    want.emplace_back(plan::RemoveFile{"Data/a.dat"});
    // Registry steps appear only for A and W. Q and QR are not in the catalog, which is where the
    // index and package names of such a step come from.
    if (writable) want.emplace_back(plan::RegistryRemove{"Idx", "", "A"});
    want.emplace_back(plan::StateRemove{"A"});
    want.emplace_back(plan::RemoveFile{"Data/q"});
    want.emplace_back(plan::StateRemove{"Q"});
    want.emplace_back(plan::RemoveFile{"Data/qr"});
    want.emplace_back(plan::StateRemove{"QR"});
    // W has neither a row nor recorded files, so just its registry and state entries are left to
    // remove.
    if (writable) want.emplace_back(plan::RegistryRemove{"Idx", "", "W"});
    want.emplace_back(plan::StateRemove{"W"});
    EXPECT_EQ(plan->steps, want);

    std::vector<std::string> warnings;
    // A registry that cannot be written does not stop the removal. The registry step is left out
    // and a warning takes its place, for the same components that would have had the step.
    if (!writable) {
      for (std::string_view id : {"A", "W"}) {
        warnings.push_back(
            fmt::format("unknown_version {}: ReaPack registry is not writable; registration was skipped.", id));
      }
    }
    EXPECT_EQ(lvkw_test::warning_lines(plan->warnings), warnings);
    EXPECT_EQ(plan->title, "Remove 4 components");
  }
}

// Removing a component that others need is allowed, but it warns for each installed component that
// stays behind. A dependent of unknown version counts as installed; one with status NotInstalled
// does not.
TEST(BuildTest, RemovalWarnsAboutInstalledDependents) {
  lvkw_test::TempDir dir;
  lvkw_test::PlanInputBuilder b(dir.path());
  const auto idx = lvkw_test::third_party_index("Idx");
  for (std::string id : {"A", "B", "C", "D", "E"}) named(b.package(id, idx, {lvkw_test::release("1.0", {"Data/" + id})}));
  // The indexes follow the order of the package calls above: 0 is A, 1 is B, up to 4 for E.
  b.components[1].requires_ = {"A"};       // B installed
  b.components[2].requires_ = {"A"};       // C not installed
  b.components[3].requires_ = {"E", "A"};  // D of unknown version
  b.row("A", Status::UpToDate, "1.0");
  b.row("B", Status::UpToDate, "1.0");
  b.row("C", Status::NotInstalled);
  b.row("D", Status::Unknown, "?");
  b.row("E", Status::UpToDate, "1.0");

  auto plan = build(b.input(), Action::Remove, Ids{"A", "E"});
  ASSERT_TRUE(plan) << plan.error().message();
  // Warnings go by dependent first and then by the order of its requirements. D lists E before A,
  // so its warning about E comes first, even though A was requested first.
  EXPECT_EQ(lvkw_test::warning_lines(plan->warnings),
            (std::vector<std::string>{"dependent_installed A: Installed component B depends on A",
                                      "dependent_installed E: Installed component D depends on E",
                                      "dependent_installed A: Installed component D depends on A"}));
  EXPECT_EQ(plan->components, (Ids{"A", "E"}));

  // B and D now leave together with A, so no installed component is left that needs it.
  plan = build(b.input(), Action::Remove, Ids{"A", "B", "D"});
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_TRUE(plan->warnings.empty());
}

// ---- REAPER ----------------------------------------------------------------

constexpr std::string_view kLinuxUrl = "https://www.reaper.fm/files/7.x/reaper71_linux_x86_64.tar.xz";
// 64 characters, the length of a SHA-256 in hex. Its value means nothing; the tests only check
// that it is carried through.
const std::string kSha(64, 'c');

// Builds REAPER with two stable releases and one pre-release. The newest stable one, 7.1, is in
// the middle, so picking the first or the last would be noticed. A null or blank `sha` gives a
// catalog without a usable checksum.
model::Component reaper_component(std::optional<std::string> sha, bool with_release = true) {
  model::Component c;
  c.id = "reaper";
  c.name = "REAPER";
  c.kind = ComponentKind::Reaper;
  c.source = model::ReaperPage{};
  if (!with_release) return c;
  for (std::string_view v : {"7.0", "7.1", "7.2rc1"}) {
    model::Release r = lvkw_test::release(v, {}, v == "7.2rc1");
    // The first artifact has no address and must be passed over in favour of the second. All
    // releases share one address, so the chosen version shows only in the title and the state
    // record.
    r.artifacts = {model::Artifact{"", "ignored", {}, std::nullopt}, model::Artifact{std::string(kLinuxUrl), "", {}, sha}};
    c.releases.push_back(std::move(r));
  }
  return c;
}

// One installation target and what its plan must contain. `exists` tells whether the program
// folder is created beforehand, and `backup` whether a backup step is expected.
struct ReaperCase {
  std::string name;
  Platform platform;
  InstallKind kind;
  std::string program_dir;  // "@" stands for the test's folder
  bool exists;
  bool backup;
  bool reversible;
  std::vector<std::string> warnings;
  std::string title;
};

// Covers how platform, kind of installation and program folder shape the REAPER plan. The platform
// is only a field of the input, so the Windows and macOS rows do not depend on the machine running
// the test.
TEST(BuildTest, ReaperSteps) {
  const std::string elevation =
      "needs_elevation reaper: Installing REAPER into Program Files needs administrator approval.";
  const std::string irreversible = fmt::format("not_reversible reaper: {}", plan::kNotReversibleMessage);
  // A standard Windows installation is the one that cannot be undone here: it has no backup step,
  // even over an existing folder, and carries a warning. In the other rows a backup appears
  // exactly when the folder exists. The elevation warning needs a standard Windows installation
  // under Program Files, matched without regard to case or slash direction; a portable one in the
  // same place gets none.
  const std::vector<ReaperCase> cases = {
      {"portable linux", Platform::LinuxX86_64, InstallKind::Portable, "@/R", true, true, true, {},
       "Install REAPER 7.1 (portable)"},
      {"portable linux, folder not there yet", Platform::LinuxAarch64, InstallKind::Portable, "@/R", false, false, true,
       {}, "Install REAPER 7.1 (portable)"},
      {"standard linux", Platform::LinuxArmv7l, InstallKind::Standard, "@/R", true, true, true, {},
       "Install REAPER 7.1"},
      {"standard macOS", Platform::DarwinArm64, InstallKind::Standard, "@/R", true, true, true, {}, "Install REAPER 7.1"},
      {"standard windows in Program Files", Platform::Win64, InstallKind::Standard, "C:/PROGRAM FILES/REAPER (x64)",
       false, false, false, {elevation, irreversible}, "Install REAPER 7.1"},
      {"standard windows, backslashes", Platform::WinArm64ec, InstallKind::Standard, "c:\\Program Files\\REAPER",
       false, false, false, {elevation, irreversible}, "Install REAPER 7.1"},
      {"standard windows elsewhere, existing folder", Platform::Win64, InstallKind::Standard, "@/R", true, false, false,
       {irreversible}, "Install REAPER 7.1"},
      {"portable windows in Program Files", Platform::Win64, InstallKind::Portable, "C:/PROGRAM FILES/REAPER (x64)",
       false, false, true, {}, "Install REAPER 7.1 (portable)"},
  };
  for (const ReaperCase& c : cases) {
    SCOPED_TRACE(c.name);
    lvkw_test::TempDir dir;
    lvkw_test::PlanInputBuilder b(dir.path());
    b.components.push_back(reaper_component(kSha));
    std::string program = c.program_dir;
    // Turns "@/R" into R inside this case's temporary folder. Paths such as C:/PROGRAM FILES are
    // kept as they are and are not created.
    if (program.starts_with('@')) program = dir.path().string() + program.substr(1);
    if (c.exists) fs::create_directories(program);
    b.install.platform = c.platform;
    b.install.kind = c.kind;
    b.install.program_dir = program;

    const auto plan = build(b.input(), Action::Install, Ids{"reaper"});
    ASSERT_TRUE(plan) << plan.error().message();
    // A new Stages object gives the name that build is expected to use for this address, so the
    // test does not repeat the naming rule.
    const std::string stage = Stages().name(std::string(kLinuxUrl));
    std::vector<Step> want{plan::Download{std::string(kLinuxUrl), kSha, stage, std::nullopt}};
    // The backup has to come before the installer step, or it would save the folder after the
    // installer had changed it.
    if (c.backup) want.emplace_back(plan::BackupProgramDir{program});
    want.emplace_back(plan::RunReaperInstaller{stage, c.kind == InstallKind::Portable, program, c.reversible});
    want.emplace_back(plan::StateRecord{"reaper", "7.1", {}});
    EXPECT_EQ(plan->steps, want);
    EXPECT_EQ(lvkw_test::warning_lines(plan->warnings), c.warnings);
    EXPECT_EQ(plan->title, c.title);
    EXPECT_EQ(plan->components, Ids{"reaper"});
    // The host list is filled from the download step, so it shows that the finished plan was
    // finalized.
    EXPECT_EQ(plan->hosts, std::vector<std::string>{"www.reaper.fm"});
  }
}

// On Linux a missing or blank checksum stops the plan. On Windows and macOS the plan goes ahead
// and the download simply has no checksum.
TEST(BuildTest, ReaperRefusalsAndChecksums) {
  const std::string no_checksum =
      "REAPER's published SHA-256 for the Linux package could not be read (hash page empty, blocked or changed). "
      "Not installing without a checksum. Check your connection or proxy and try again.";
  // Rows that expect an error leave the last two members at their defaults. For planned rows
  // without `sha`, the default means that the download must carry no checksum.
  struct Case {
    std::string name;
    model::Component component;
    Platform platform;
    bool allow_pre;
    std::optional<Error> error;
    std::optional<std::string> sha = std::nullopt;  // of the download when planned
    std::string version = "7.1";
  };
  model::Component no_file = reaper_component(kSha);
  // Drops the artifact that has an address from each release. What is left cannot be downloaded,
  // so the result is the same as for no release at all.
  for (auto& r : no_file.releases) r.artifacts.pop_back();
  // Blank text counts as no checksum, and a real one is trimmed: a leading space and a trailing
  // newline around kSha must be gone in the download step. With allow_pre set, 7.2rc1 is chosen
  // over 7.1.
  const std::vector<Case> cases = {
      {"blank checksum on linux", reaper_component(" \t "), Platform::LinuxX86_64, false,
       Error::unsupported(no_checksum)},
      {"no checksum on linux", reaper_component(std::nullopt), Platform::LinuxAarch64, false,
       Error::unsupported(no_checksum)},
      {"no checksum on windows", reaper_component(std::nullopt), Platform::Win64, false, std::nullopt},
      {"no checksum on macOS", reaper_component(" "), Platform::Darwin64, false, std::nullopt},
      {"checksum trimmed", reaper_component(" " + kSha + "\n"), Platform::LinuxX86_64, false, std::nullopt, kSha},
      {"pre-release allowed", reaper_component(kSha), Platform::LinuxX86_64, true, std::nullopt, kSha, "7.2rc1"},
      {"no release", reaper_component(kSha, false), Platform::LinuxX86_64, false,
       Error::unsupported("no release for reaper")},
      {"no file with an address", no_file, Platform::Win64, false, Error::unsupported("no release for reaper")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lvkw_test::TempDir dir;
    lvkw_test::PlanInputBuilder b(dir.path());
    b.components.push_back(c.component);
    b.install.platform = c.platform;
    b.install.program_dir = dir / "R";
    b.allow_pre = c.allow_pre;
    const auto plan = build(b.input(), Action::Install, Ids{"reaper"});
    if (c.error) {
      ASSERT_FALSE(plan);
      EXPECT_EQ(plan.error(), *c.error);
      continue;
    }
    ASSERT_TRUE(plan) << plan.error().message();
    // Relies on the download being the first step; as<> gives a null pointer for another kind, and
    // it is dereferenced here unchecked.
    EXPECT_EQ(plan->steps.front().as<plan::Download>()->sha256, c.sha);
    EXPECT_EQ(plan->steps.back(), Step(plan::StateRecord{"reaper", c.version, {}}));
    EXPECT_EQ(plan->title, "Install REAPER " + c.version);
  }
}

// Without a program folder REAPER goes to the platform's default one.
TEST(BuildTest, ReaperDefaultProgramFolderOnWindows) {
  lvkw_test::TempDir dir;
  const char* saved = std::getenv("ProgramW6432");
  // Copied at once, because setenv may invalidate the pointer that getenv returned.
  const std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("ProgramW6432", "C:\\Program Files", 1);

  lvkw_test::PlanInputBuilder b(dir.path());
  b.components.push_back(reaper_component(kSha));
  b.install.platform = Platform::Win64;
  const auto plan = build(b.input(), Action::Install, Ids{"reaper"});

  // The variable is put back before the first ASSERT. A failing ASSERT leaves the function at
  // once, and the changed value would then reach the tests that follow in the same process.
  if (before) {
    ::setenv("ProgramW6432", before->c_str(), 1);
  } else {
    ::unsetenv("ProgramW6432");
  }
  ASSERT_TRUE(plan) << plan.error().message();
  // Index 1 directly follows the download, since a standard Windows installation plans no backup
  // step in between.
  const auto* installer = plan->steps[1].as<plan::RunReaperInstaller>();
  ASSERT_NE(installer, nullptr);
  // The expected text is built through fs::path as well, because the separator it inserts depends
  // on the system the test runs on.
  EXPECT_EQ(installer->target_dir, model::path_text(fs::path("C:\\Program Files") / "REAPER (x64)"));
  EXPECT_FALSE(installer->reversible);
  EXPECT_EQ(plan->warnings.front().kind, plan::WarningKind::NeedsElevation);
}

// Update and repair plan REAPER the same way, when its row qualifies.
TEST(BuildTest, ReaperUpdateAndRepair) {
  struct Case {
    Action action;
    Status status;
    std::string title;
  };
  // The last two rows do not qualify: update needs a newer version on offer, and repair needs an
  // installed component. They give an empty plan with its own title, not an error.
  const std::vector<Case> cases = {
      {Action::Update, Status::UpdateAvailable, "Update REAPER 7.1"},
      {Action::Repair, Status::UpToDate, "Repair REAPER 7.1"},
      {Action::Reinstall, Status::UpToDate, "Reinstall REAPER 7.1"},
      {Action::Update, Status::UpToDate, "Update 0 components"},
      {Action::Repair, Status::NotInstalled, "Repair: all files are intact"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    lvkw_test::TempDir dir;
    lvkw_test::PlanInputBuilder b(dir.path());
    b.components.push_back(reaper_component(kSha));
    b.row("reaper", c.status, "7.0");
    b.install.program_dir = dir / "R";
    const auto plan = build(b.input(), c.action, Ids{"reaper"});
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->title, c.title);
    // Three steps are the download, the installer and the state record. The folder R is never
    // created, so no backup step is planned.
    EXPECT_EQ(lvkw_test::step_ops(*plan).size(), c.title.starts_with("Update 0") || c.title.starts_with("Repair:") ? 0u : 3u);
  }
}

// ---- titles, obsolete files, unsafe paths --------------------------------------

TEST(BuildTest, Titles) {
  struct Case {
    Action action;
    Ids ids;
    std::string title;
  };
  const std::vector<Case> cases = {
      {Action::Install, {}, "Install 0 components"},
      {Action::Install, {"N"}, "Install N name"},
      {Action::Remove, {"Q"}, "Remove Q"},
      {Action::Install, {"N", "W"}, "Install 2 components"},
      {Action::Reinstall, {"G1"}, "Reinstall 3 components"},
      {Action::Repair, {"A"}, "Repair: all files are intact"},
      {Action::Repair, {"U"}, "Repair U name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    lvkw_test::TempDir dir;
    lvkw_test::PlanInputBuilder b(dir.path());
    fill_selection_catalog(b);
    // A's one file is intact at the installed version; U's is not.
    b.components[0].releases[0].artifacts[0].sha256 = kSha;
    b.file_hashes["Data/A"] = kSha;
    const auto plan = build(b.input(), c.action, c.ids);
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->title, c.title);
    if (c.title.starts_with("Repair:")) {
      EXPECT_TRUE(plan->steps.empty());
    }
  }
}

// Files the components had before and no step places any more go at the
// end, each once.
TEST(BuildTest, ObsoleteFilesRemovedOnceAfterAllComponents) {
  lvkw_test::TempDir dir;
  lvkw_test::PlanInputBuilder b(dir.path());
  const auto idx = lvkw_test::third_party_index("Idx");
  b.package("A", idx, {lvkw_test::release("2.0", {"Scripts/keep.lua", "Data/a2"})});
  b.package("B", idx, {lvkw_test::release("2.0", {"Data/b2"})});
  b.row("A", Status::UpdateAvailable, "1.0");
  b.row("B", Status::UpdateAvailable, "1.0");
  // The two lists overlap once their spelling is evened out: B's backslashes and leading blank
  // lead to the same files A names. keep.lua is in both lists but A's new release still places it,
  // so it must stay, even though B no longer has it.
  b.old_files["A"] = {"Scripts/old.lua", "Scripts/keep.lua", "Data/gone"};
  b.old_files["B"] = {"Scripts\\old.lua", " Data/gone", "Scripts/keep.lua", "Data/b-old"};

  const auto plan = build(b.input(), Action::Update, Ids{"A", "B"});
  ASSERT_TRUE(plan) << plan.error().message();
  // Searches backwards for the last state record; base() of that reverse iterator points just past
  // it. The tail is thus everything planned after the last component. Without any record it would
  // be the whole plan, and the comparison below would fail.
  const auto last_record = std::ranges::find_if(plan->steps.rbegin(), plan->steps.rend(),
                                                [](const Step& s) { return s.as<plan::StateRecord>() != nullptr; });
  const std::vector<Step> tail(last_record.base(), plan->steps.end());
  std::vector<Step> want;
  // An obsolete script loses its key binding entries before the file goes, as in a removal. It
  // lies directly in Scripts/, so its relative path is just the file name.
  for (std::uint32_t section : {0u, 32060u, 32061u, 32062u, 32063u, 32065u}) {
    want.emplace_back(plan::KbScriptRemove{section, "old.lua"});
  }
  want.emplace_back(plan::RemoveFile{"Scripts/old.lua"});
  want.emplace_back(plan::RemoveFile{"Data/gone"});
  want.emplace_back(plan::RemoveFile{"Data/b-old"});
  EXPECT_EQ(tail, want);
  EXPECT_EQ(plan->title, "Update 2 components");
}

// A path that climbs out with ".." or is absolute, with a leading slash or a drive letter, makes
// the whole plan fail; it is not merely skipped while Data/ok goes ahead. This holds for removals
// and for the obsolete files of an update. The error quotes the path after backslashes have become
// slashes.
TEST(BuildTest, UnsafeRemovalPathsAreRefused) {
  struct Case {
    Action action;
    std::vector<std::string> old_files;
    std::vector<std::string> row_targets;
    std::string refused;
  };
  const std::vector<Case> cases = {
      {Action::Remove, {"Data/ok", "../escape.lua"}, {}, "../escape.lua"},
      {Action::Remove, {}, {"Data/ok", "/etc/passwd"}, "/etc/passwd"},
      {Action::Remove, {"Scripts\\..\\..\\x.lua"}, {}, "Scripts/../../x.lua"},
      {Action::Update, {"Data/A", "Scripts/../../x.lua"}, {}, "Scripts/../../x.lua"},
      {Action::Update, {"C:/x"}, {}, "C:/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    lvkw_test::TempDir dir;
    lvkw_test::PlanInputBuilder b(dir.path());
    b.package("A", lvkw_test::third_party_index("Idx"), {lvkw_test::release("2.0", {"Data/A"})});
    // The row's targets matter only where no recorded files exist, as in the second case, whose
    // empty old_files list makes build fall back to them.
    b.row("A", Status::UpdateAvailable, "1.0").targets = c.row_targets;
    b.old_files["A"] = c.old_files;
    const auto plan = build(b.input(), c.action, Ids{"A"});
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error(), Error::unsupported("unsafe target path: " + c.refused));
  }
}

}  // namespace
}  // namespace lvkw_core::planner
