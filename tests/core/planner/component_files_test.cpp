#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/layout.hpp"
#include "core/planner/planner.hpp"
#include "core/util/ini_text.hpp"
#include "tests/support/components.hpp"
#include "tests/support/plan_input.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_core::planner {
namespace {

using model::Artifact;
using model::ComponentKind;
using model::Status;
using plan::Step;
using plan::Warning;
using plan::WarningKind;
using util::ini_text::kb_command_id;

const std::string kSha1(64, 'a');
const std::string kSha2(64, 'b');

Artifact file(std::string target, std::vector<std::string> sections = {}, std::optional<std::string> sha = {}) {
  return Artifact{"https://files.example/" + target, std::move(target), std::move(sections), std::move(sha)};
}

model::Release release(std::string_view version, std::vector<Artifact> files, bool pre = false) {
  model::Release r = lvkw_test::release(version, {}, pre);
  r.artifacts = std::move(files);
  return r;
}

// One hand-made Job over the builder's input, emitting into one plan.
class EmitFilesTest : public ::testing::Test {
 protected:
  lvkw_test::TempDir dir;
  lvkw_test::PlanInputBuilder b{dir.path()};
  plan::Plan plan{"standard", ""};
  Stages stages;

  Result<void> emit(Job& job, std::string_view id, bool added_as_dependency = false) {
    const auto it = std::ranges::find(b.components, id, &model::Component::id);
    EXPECT_NE(it, b.components.end()) << id;
    return job.emit_files(plan, stages, *it, added_as_dependency);
  }

  std::vector<Step> steps_of(std::string_view op) const {
    std::vector<Step> out;
    for (const Step& s : plan.steps) {
      if (s.op() == op) out.push_back(s);
    }
    return out;
  }

  std::string full(std::string_view target) const { return model::path_text(dir.path() / target); }
};

TEST_F(EmitFilesTest, AppendsEveryKindOfStepInItsOrder) {
  const model::ReapackIndex repo{"https://reateam.example/index.xml", "ReaTeam Scripts"};
  const std::string id(layout::kChordGunId);
  const std::string script = "Scripts/ReaTeam Scripts/Various/pandabot_ChordGun.lua";
  const std::string theme = "ColorThemes/Chord.ReaperTheme";
  auto& c = b.package(id, repo, {release("2.0", {file(script, {"main"}, " " + kSha1 + " "), file(theme)})},
                      ComponentKind::Theme);
  c.lumivester = true;
  c.releases[0].author = "me";
  c.description = "  Chords  ";
  b.maker_remote = "Lumivester";
  b.row(id, Status::Foreign, "1.0").owner = "Other / chords";
  b.replace_foreign = {id};
  b.owners[id] = {"Other", "Cat", "chords.lua"};
  b.old_masks[{id, script.substr(8)}] = 0x1 | 0x2;
  b.old_files[id] = {"Scripts/old.lua"};

  const PlanInput input = b.input();
  Job job{.input = input, .extra_ids = {id}, .action = Action::Update};
  ASSERT_TRUE(emit(job, id));

  const std::string stage1 = Stages().name("https://files.example/" + script);
  const std::string stage2 = Stages().name("https://files.example/" + theme);
  const std::string script_path = script.substr(8);
  const std::vector<Step> expected{
      plan::RegistryRemove{"Other", "Cat", "chords.lua"},
      plan::Download{"https://files.example/" + script, kSha1, stage1, std::nullopt},
      plan::PlaceFile{stage1, script, kSha1},
      plan::Download{"https://files.example/" + theme, std::nullopt, stage2, std::nullopt},
      plan::PlaceFile{stage2, theme, ""},
      plan::KbScriptAdd{0, script_path, kb_command_id(0, script_path)},
      plan::KbScriptRemove{32060, script_path},
      plan::IniSet{"reaper.ini", "REAPER", "lastthemefn5", full(theme)},
      plan::ReapackRemote{"Lumivester", repo.url},
      plan::ReapackRemote{"ReaTeam Scripts", repo.url},
      plan::RegistryUpsert{plan::RegSpec{.remote = "ReaTeam Scripts",
                                         .category = "Various",
                                         .package = "pandabot_ChordGun.lua",
                                         .desc = "Chords",
                                         .kind = 5,
                                         .version = "2.0",
                                         .author = "me",
                                         .flags = 0,
                                         .files = {{script, 1, 0}, {theme, 0, 0}}}},
      plan::StateRecord{id, "2.0", {{script, kSha1}, {theme, ""}}},
  };
  EXPECT_EQ(plan.steps, expected);
  EXPECT_EQ(plan.warnings,
            (std::vector<Warning>{{WarningKind::ForeignOwner, id, "pandabot_ChordGun.lua replaces files owned by Other / chords."}}));
  EXPECT_EQ(job.placed, (TextSet{script, theme}));
  EXPECT_EQ(job.old_lists, (std::vector<std::vector<std::string>>{{"Scripts/old.lua"}}));
  EXPECT_EQ(job.remotes, (TextSet{"ReaTeam Scripts"}));
  EXPECT_TRUE(job.maker_remote_done);
}

TEST_F(EmitFilesTest, RegistersScriptsInTheirSectionsAndDropsOldOnes) {
  struct Case {
    std::vector<std::string> sections;
    Action action;
    std::int64_t old_mask;
    std::vector<std::uint32_t> added, removed;
  };
  const Case cases[] = {
      {{"Main", "MIDI_Editor"}, Action::Install, 0, {0, 32060}, {}},
      {{"crossfade_editor", "true", "mediaexplorer", "midi_inlineeditor", "midi_eventlisteditor"},
       Action::Install, 0, {0, 32061, 32062, 32063, 32065}, {}},
      {{"main"}, Action::Update, 0x1 | 0x8, {0}, {32061}},
      {{"main"}, Action::Reinstall, 0x4, {0}, {32062}},
      {{"main"}, Action::Install, 0x8, {0}, {}},  // install never removes
      {{}, Action::Update, 0x1, {}, {0}},
  };
  for (const Case& c : cases) {
    lvkw_test::PlanInputBuilder local(dir.path());
    local.package("pkg:R/C/s.lua", lvkw_test::third_party_index("R"), {release("1.0", {file("Scripts/R/s.lua", c.sections)})});
    local.old_masks[{"pkg:R/C/s.lua", "R/s.lua"}] = c.old_mask;
    const PlanInput input = local.input();
    Job job{.input = input, .action = c.action};
    plan::Plan p("standard", "");
    Stages st;
    ASSERT_TRUE(job.emit_files(p, st, local.components[0], false));

    std::vector<Step> kb;
    for (std::uint32_t s : c.added) kb.emplace_back(plan::KbScriptAdd{s, "R/s.lua", kb_command_id(s, "R/s.lua")});
    for (std::uint32_t s : c.removed) kb.emplace_back(plan::KbScriptRemove{s, "R/s.lua"});
    std::vector<Step> got;
    for (const Step& s : p.steps) {
      if (s.as<plan::KbScriptAdd>() || s.as<plan::KbScriptRemove>()) got.push_back(s);
    }
    EXPECT_EQ(got, kb) << c.sections.size();
    EXPECT_TRUE(p.warnings.empty());
  }
}

TEST_F(EmitFilesTest, ActionsThatCannotBeRegisteredAreAnnounced) {
  struct Case {
    std::string target;
    std::vector<std::string> sections;
    bool pending;
  };
  const Case cases[] = {
      {"Effects/R/fx.jsfx", {"main"}, true},
      {"Scripts/R/s.lua", {"notasection"}, true},
      {"scripts/R/s.lua", {"main"}, true},  // "Scripts/" is matched with its case
      {"Scripts/R/s.lua", {"main"}, false},
      {"Effects/R/fx.jsfx", {}, false},
  };
  for (const Case& c : cases) {
    lvkw_test::PlanInputBuilder local(dir.path());
    local.package("pkg:R/C/x", lvkw_test::third_party_index("R"), {release("1.0", {file(c.target, c.sections)})});
    const PlanInput input = local.input();
    Job job{.input = input};
    plan::Plan p("standard", "");
    Stages st;
    ASSERT_TRUE(job.emit_files(p, st, local.components[0], false));
    const std::vector<Warning> pending{
        {WarningKind::ActionsPending, "pkg:R/C/x", "Script actions appear after ReaPack synchronizes or the script is loaded once"}};
    EXPECT_EQ(p.warnings, c.pending ? pending : std::vector<Warning>{}) << c.target;
    if (c.pending) {
      EXPECT_EQ(std::ranges::count_if(p.steps, [](const Step& s) { return s.as<plan::KbScriptAdd>() != nullptr; }), 0);
    }
  }
}

TEST_F(EmitFilesTest, RepairReplacesOnlyChangedFiles) {
  const std::string id = "pkg:R/C/pack";
  const std::string a = "Scripts/R/a.lua", bfile = "Scripts/R/b.lua", c = "Data/R/c.dat";
  b.package(id, lvkw_test::third_party_index("R"),
            {release("2.0", {file(a, {"main"}, kSha1), file(bfile, {}, kSha2), file(c)})});
  b.recorded_hashes[{id, c}] = "CCCC";
  b.old_masks[{id, "R/a.lua"}] = 0x1;

  struct Case {
    std::string_view installed;
    bool as_dependency;
    std::string hash_of_b;  // what is on disk at b
    std::size_t downloads;
    bool registry;
    bool any_step;
  };
  const Case cases[] = {
      {"2.0", false, kSha2, 0, false, false},               // all intact: nothing at all
      {"2.0", false, std::string(64, 'B'), 0, false, false}, // hashes compare ignoring case
      {"2.0", false, kSha1, 1, false, true},                 // b changed
      {"2.0", true, kSha1, 1, true, true},                   // as a dependency: registry too
      {"1.0", false, kSha1, 1, true, true},                  // versions differ: registry too
      {"1.0", false, kSha2, 0, true, true},                  // intact files, other version
  };
  for (const Case& k : cases) {
    b.rows.clear();
    b.row(id, Status::UpToDate, std::string(k.installed));
    b.file_hashes = {{a, kSha1}, {bfile, k.hash_of_b}, {c, "cccc"}};
    plan = plan::Plan("standard", "");
    const PlanInput input = b.input();
    Job job{.input = input, .action = Action::Repair};
    ASSERT_TRUE(emit(job, id, k.as_dependency));

    SCOPED_TRACE(testing::Message() << k.installed << " " << k.as_dependency << " " << k.hash_of_b);
    EXPECT_EQ(steps_of("download").size(), k.downloads);
    EXPECT_EQ(steps_of("place_file").size(), k.downloads);
    EXPECT_EQ(steps_of("registry_upsert").size(), k.registry ? 1u : 0u);
    // An intact script keeps its actions: no action-list step at all.
    EXPECT_TRUE(steps_of("kb_script_add").empty());
    EXPECT_TRUE(steps_of("kb_script_remove").empty());
    if (!k.any_step) {
      EXPECT_TRUE(plan.steps.empty());
      EXPECT_TRUE(job.old_lists.empty());
      continue;
    }
    const std::string b_hash = k.downloads ? kSha2 : k.hash_of_b;
    EXPECT_EQ(plan.steps.back(), Step(plan::StateRecord{id, "2.0", {{a, kSha1}, {bfile, b_hash}, {c, "cccc"}}}));
    EXPECT_EQ(job.placed, (TextSet{a, bfile, c}));
  }
  // Each file was looked at where it lies.
  EXPECT_EQ(b.hashed_paths.back(), dir.path() / "Data" / "R" / "c.dat");
}

TEST_F(EmitFilesTest, RefusesWithoutAUsableRelease) {
  b.package("pkg:R/C/pre", lvkw_test::third_party_index("R"), {release("2.0-beta", {file("Data/x")}, true)});
  b.package("pkg:R/C/nourl", lvkw_test::third_party_index("R"), {release("1.0", {Artifact{"", "Data/y", {}, {}}})});
  b.package("pkg:R/C/none", lvkw_test::third_party_index("R"), {});
  {
    const PlanInput input = b.input();
    Job job{.input = input};
    for (std::string_view id : {"pkg:R/C/pre", "pkg:R/C/nourl", "pkg:R/C/none"}) {
      const auto r = emit(job, id);
      ASSERT_FALSE(r) << id;
      EXPECT_EQ(r.error(), Error::unsupported(fmt::format("no release for {}", id)));
    }
  }
  b.allow_pre = true;
  const PlanInput input = b.input();
  Job job{.input = input};
  EXPECT_TRUE(emit(job, "pkg:R/C/pre"));
  EXPECT_EQ(steps_of("state_record").at(0), Step(plan::StateRecord{"pkg:R/C/pre", "2.0-beta", {{"Data/x", ""}}}));
}

TEST_F(EmitFilesTest, ForeignFilesAreKeptUnlessTakenOver) {
  const std::string kept = "pkg:R/C/kept.lua", taken = "pkg:R/C/taken.lua";
  b.package(kept, lvkw_test::third_party_index("R"), {release("1.0", {file("Scripts/R/kept.lua")})});
  b.package(taken, lvkw_test::third_party_index("R"), {release("1.0", {file("Scripts/R/taken.lua")})});
  b.row(kept, Status::Foreign).owner = "Other / kept";
  b.row(taken, Status::Foreign);
  b.replace_foreign = {taken};
  const PlanInput input = b.input();
  Job job{.input = input};
  ASSERT_TRUE(emit(job, kept));
  EXPECT_TRUE(plan.steps.empty());
  ASSERT_TRUE(emit(job, taken));
  EXPECT_TRUE(steps_of("registry_remove").empty());  // the owner lookup knows nothing
  EXPECT_EQ(steps_of("place_file").size(), 1u);
  EXPECT_EQ(plan.warnings, (std::vector<Warning>{
                               {WarningKind::ForeignOwner, kept, "kept.lua is owned by Other / kept; nothing was changed."},
                               {WarningKind::ForeignOwner, taken, "taken.lua replaces files owned by another ReaPack package."},
                           }));
}

TEST_F(EmitFilesTest, RecordsTheMakersRepositoryOncePerPlan) {
  const model::ReapackIndex maker{"https://maker.example/index.xml", "Maker Index"};
  const model::ReapackIndex other{"https://other.example/index.xml", "Other"};
  auto add = [&](std::string id, const model::ReapackIndex& repo, bool own) {
    b.package(id, repo, {release("1.0", {file("Data/" + id.substr(4))})}).lumivester = own;
  };
  add("pkg:Other/C/plain", other, false);
  add("pkg:Maker Index/C/same-repo", maker, false);
  add("pkg:Maker Index/C/own1", maker, true);
  add("pkg:Other/C/own2", other, true);

  struct Case {
    std::string maker_remote;
    std::vector<std::string> ids;
    std::vector<Step> remotes;
  };
  const Case cases[] = {
      {"Maker", {"pkg:Maker Index/C/own1", "pkg:Other/C/own2"}, {plan::ReapackRemote{"Maker", maker.url}}},
      {"", {"pkg:Other/C/plain", "pkg:Maker Index/C/same-repo", "pkg:Other/C/own2", "pkg:Maker Index/C/own1"},
       {plan::ReapackRemote{"Other", other.url}}},
      {"Maker Index", {"pkg:Other/C/plain", "pkg:Maker Index/C/same-repo"}, {plan::ReapackRemote{"Maker Index", maker.url}}},
      {"Maker", {"pkg:Other/C/plain", "pkg:Maker Index/C/same-repo"}, {}},
  };
  for (const Case& c : cases) {
    b.maker_remote = c.maker_remote;
    plan = plan::Plan("standard", "");
    const PlanInput input = b.input();
    Job job{.input = input};
    for (const auto& id : c.ids) ASSERT_TRUE(emit(job, id));
    EXPECT_EQ(steps_of("reapack_remote"), c.remotes) << c.maker_remote;
    EXPECT_EQ(job.maker_remote_done, !c.remotes.empty());
  }
}

TEST_F(EmitFilesTest, MakesAChosenThemeCurrent) {
  struct Case {
    std::vector<std::string> files;
    bool chosen;
    std::optional<std::string> current;
  };
  const Case cases[] = {
      {{"ColorThemes/a.ReaperThemeZip", "ColorThemes/b.ReaperTheme"}, true, "ColorThemes/b.ReaperTheme"},
      {{"ColorThemes/a.txt", "ColorThemes/a.REAPERTHEMEZIP"}, true, "ColorThemes/a.REAPERTHEMEZIP"},
      {{"ColorThemes/a.txt"}, true, std::nullopt},
      {{"ColorThemes/b.ReaperTheme"}, false, std::nullopt},
  };
  for (const Case& c : cases) {
    lvkw_test::PlanInputBuilder local(dir.path());
    std::vector<Artifact> files;
    for (const auto& f : c.files) files.push_back(file(f));
    local.package("pkg:M/Themes/t", lvkw_test::third_party_index("M"), {release("1.0", files)}, ComponentKind::Theme);
    const PlanInput input = local.input();
    Job job{.input = input};
    if (c.chosen) job.extra_ids.insert("pkg:M/Themes/t");
    plan::Plan p("standard", "");
    Stages st;
    ASSERT_TRUE(job.emit_files(p, st, local.components[0], false));
    std::vector<Step> ini;
    for (const Step& s : p.steps) {
      if (s.as<plan::IniSet>()) ini.push_back(s);
    }
    std::vector<Step> expected;
    if (c.current) expected.emplace_back(plan::IniSet{"reaper.ini", "REAPER", "lastthemefn5", full(*c.current)});
    EXPECT_EQ(ini, expected) << c.files.front();
  }
}

TEST_F(EmitFilesTest, RegistryEntryFollowsTheComponent) {
  auto& ext = b.package("ext:reaimgui", lvkw_test::reateam_index(), {release("0.9", {file("UserPlugins/imgui.so")})},
                        ComponentKind::Extension);
  ext.reapack_type = 9;
  ext.name = "ReaImGui";
  ext.description = " ";
  ext.category.reset();
  b.package("plain", model::Github{"o/r"}, {release("1.0", {file("Data/p")})}, ComponentKind::Data);
  const PlanInput input = b.input();
  Job job{.input = input};
  ASSERT_TRUE(emit(job, "ext:reaimgui"));
  ASSERT_TRUE(emit(job, "plain"));  // no repository: no entry
  const auto upserts = steps_of("registry_upsert");
  ASSERT_EQ(upserts.size(), 1u);
  const plan::RegSpec& spec = upserts[0].as<plan::RegistryUpsert>()->entry;
  EXPECT_EQ(spec.remote, lvkw_test::reateam_index().name);
  EXPECT_EQ(spec.category, "");
  EXPECT_EQ(spec.package, "reaimgui");
  EXPECT_EQ(spec.desc, "ReaImGui");
  EXPECT_EQ(spec.kind, 9);

  b.registry_writable = false;
  plan = plan::Plan("standard", "");
  const PlanInput read_only = b.input();
  Job job2{.input = read_only};
  ASSERT_TRUE(emit(job2, "ext:reaimgui"));
  EXPECT_TRUE(steps_of("registry_upsert").empty());
  EXPECT_EQ(plan.warnings, (std::vector<Warning>{{WarningKind::UnknownVersion, "ext:reaimgui",
                                                  "ReaPack registry is not writable; registration was skipped."}}));
  EXPECT_EQ(steps_of("state_record").size(), 1u);
}

TEST_F(EmitFilesTest, RefusesUnsafeTargetsBeforeAnyLookup) {
  const std::pair<std::string, std::string> cases[] = {
      {"../x", "../x"},
      {"/etc/x", "/etc/x"},
      {"Effects\\..\\x", "Effects/../x"},
      {" Scripts/a\"b.lua ", "Scripts/a\"b.lua"},
      {"Data/C:x", "Data/C:x"},
  };
  for (const auto& [target, shown] : cases) {
    lvkw_test::PlanInputBuilder local(dir.path());
    local.package("pkg:R/C/x", lvkw_test::third_party_index("R"), {release("1.0", {file("Data/ok"), file(target)})});
    local.row("pkg:R/C/x", Status::UpToDate, "1.0");
    const PlanInput input = local.input();
    Job job{.input = input, .action = Action::Repair};
    plan::Plan p("standard", "");
    Stages st;
    const auto r = job.emit_files(p, st, local.components[0], false);
    ASSERT_FALSE(r) << target;
    EXPECT_EQ(r.error(), Error::unsupported("unsafe target path: " + shown));
    EXPECT_EQ(local.hashed_paths, (std::vector<std::filesystem::path>{dir.path() / "Data" / "ok"})) << target;
  }
}

TEST_F(EmitFilesTest, TheFirstOfTwoEqualTargetsWins) {
  Artifact second = file("Scripts\\a.lua", {"main"}, kSha2);
  second.url = "https://files.example/other";
  b.package("pkg:R/C/a", lvkw_test::third_party_index("R"),
            {release("1.0", {file(" Scripts/a.lua", {"main"}, kSha1), second})});
  const PlanInput input = b.input();
  Job job{.input = input};
  ASSERT_TRUE(emit(job, "pkg:R/C/a"));
  EXPECT_EQ(steps_of("download").size(), 1u);
  EXPECT_EQ(steps_of("place_file").at(0).as<plan::PlaceFile>()->sha256, kSha1);
  EXPECT_EQ(steps_of("kb_script_add").size(), 1u);
  EXPECT_EQ(steps_of("state_record").at(0).as<plan::StateRecord>()->files,
            (std::vector<std::pair<std::string, std::string>>{{"Scripts/a.lua", kSha1}}));
  EXPECT_EQ(steps_of("registry_upsert").at(0).as<plan::RegistryUpsert>()->entry.files.size(), 1u);
}

TEST_F(EmitFilesTest, FilesFromOneAddressShareTheirStage) {
  Artifact second = file("Data/b", {}, kSha1);
  second.url = "https://files.example/Data/a";
  b.package("pkg:R/C/ab", lvkw_test::third_party_index("R"), {release("1.0", {file("Data/a", {}, kSha1), second})});
  const PlanInput input = b.input();
  Job job{.input = input};
  ASSERT_TRUE(emit(job, "pkg:R/C/ab"));
  const auto downloads = steps_of("download");
  ASSERT_EQ(downloads.size(), 2u);
  EXPECT_EQ(downloads[0], downloads[1]);
  const auto places = steps_of("place_file");
  EXPECT_EQ(places.at(0).as<plan::PlaceFile>()->stage, places.at(1).as<plan::PlaceFile>()->stage);
  EXPECT_EQ(places.at(1).as<plan::PlaceFile>()->target, "Data/b");
}

TEST(StagesTest, NamesDownloadsByAddress) {
  struct Case {
    std::string url, name;
  };
  const Case cases[] = {
      {"https://example.com/dl/Pack.TAR.XZ?x=1", "66e4248f9b07025b.tar.xz"},
      {"https://example.com/.tar.xz", "9a26667b5c9d0b59.xz"},
      {"https://example.com/.bashrc", "7015c20c7c229ec8"},
      {"https://example.com/name.toolongext9", "a272dc7e9d8e9e89"},
  };
  Stages stages;
  for (const Case& c : cases) {
    EXPECT_EQ(stages.name(c.url), c.name) << c.url;
    EXPECT_EQ(stages.name(c.url), c.name) << c.url;
  }
}

TEST(StagesTest, TakesTheExtensionOfTheLastSegment) {
  struct Case {
    std::string url, ext;
  };
  const Case cases[] = {
      {"https://e.example/a/name.tar.bz2", ".tar.bz2"}, {"https://e.example/a/x.tar.gz#frag", ".tar.gz"},
      {"https://e.example/a/file.", ""},                 {"https://e.example/a\\b.Lua", ".lua"},
      {"https://e.example/a.zip/", ""},                  {"https://e.example/a/b.r-x", ""},
      {"https://e.example/a/b.12345678", ".12345678"},   {"noslash.ZIP?a/b.txt", ".zip"},
  };
  for (const Case& c : cases) {
    Stages stages([](std::string_view) { return std::string(64, '0'); });
    EXPECT_EQ(stages.name(c.url), "0000000000000000" + c.ext) << c.url;
  }
}

TEST(StagesTest, CountsOnWhenNamesClash) {
  Stages stages([](std::string_view) { return std::string(64, 'f'); });
  const std::string base(16, 'f');
  EXPECT_EQ(stages.name("https://a.example/x.tar.xz"), base + ".tar.xz");
  EXPECT_EQ(stages.name("https://b.example/y.tar.xz"), base + "-2.tar.xz");
  EXPECT_EQ(stages.name("https://c.example/y.TAR.XZ"), base + "-3.tar.xz");
  EXPECT_EQ(stages.name("https://c.example/bare"), base);
  EXPECT_EQ(stages.name("https://d.example/bare"), base + "-2");
  EXPECT_EQ(stages.name("https://b.example/y.tar.xz"), base + "-2.tar.xz");
}

TEST(ComponentFileHelpersTest, SectionMasksAndIds) {
  const std::vector<std::string> names{"MAIN", "midi_editor", "", "nope", "1", "MediaExplorer"};
  EXPECT_EQ(section_mask(names), 0x1 | 0x2 | 0x10);
  EXPECT_EQ(section_mask(std::vector<std::string>{}), 0);
  EXPECT_EQ(kb_sections(0x3f), (std::vector<KbSection>{{0, 0x1}, {32060, 0x2}, {32061, 0x8}, {32062, 0x4},
                                                        {32063, 0x10}, {32065, 0x20}}));
  EXPECT_EQ(kb_sections(0x40), std::vector<KbSection>{});

  plan::Plan plan("standard", "");
  emit_kb_remove(plan, "Effects/x");
  emit_kb_remove(plan, "scripts/x.lua");
  EXPECT_TRUE(plan.steps.empty());
  emit_kb_remove(plan, "Scripts/R/x.lua");
  std::vector<Step> expected;
  for (std::uint32_t id : {0u, 32060u, 32061u, 32062u, 32063u, 32065u}) {
    expected.emplace_back(plan::KbScriptRemove{id, "R/x.lua"});
  }
  EXPECT_EQ(plan.steps, expected);
}

TEST(ComponentFileHelpersTest, PackageNames) {
  struct Case {
    std::string id;
    std::optional<std::string> category;
    std::string remote, name;
  };
  const Case cases[] = {
      {"pkg:Repo/Cat/File.lua", "Cat", "Repo", "File.lua"},
      {"pkg:Repo/Cat/File.lua", std::nullopt, "Repo", "File.lua"},
      {"pkg:Repo/Cat/Sub/File.lua", "Cat", "Repo", "Sub/File.lua"},
      {"pkg:Repo/Cat/Sub/File.lua", "Other", "Repo", "File.lua"},
      {"pkg:Repo/Cat/", "Cat", "Repo", "Display"},
      {"ext:reapack", std::nullopt, "ReaPack", "reapack"},
      {"plain", std::nullopt, "R", "plain"},
  };
  for (const Case& c : cases) {
    model::Component comp;
    comp.id = c.id;
    comp.name = "Display";
    comp.category = c.category;
    EXPECT_EQ(package_name(comp, c.remote), c.name) << c.id;
  }
}

TEST(ComponentFileHelpersTest, ChecksumsAndObsoletePaths) {
  EXPECT_EQ(nonempty_sha(std::nullopt), std::nullopt);
  EXPECT_EQ(nonempty_sha(" \t"), std::nullopt);
  EXPECT_EQ(nonempty_sha(" AbC\n"), "AbC");

  const std::vector<std::string> old{"Scripts\\a.lua", "  Scripts/b.lua  ", "", "Scripts/a.lua", "Scripts/b.lua"};
  const std::vector<std::string> now{"Scripts/a.lua"};
  EXPECT_EQ(obsolete_paths(old, now), std::vector<std::string>{"Scripts/b.lua"});
  EXPECT_EQ(obsolete_paths(old, std::vector<std::string>{" Scripts\\b.lua"}), std::vector<std::string>{"Scripts/a.lua"});
}

}  // namespace
}  // namespace lvkw_core::planner
