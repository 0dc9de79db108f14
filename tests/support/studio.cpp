/*
 * Writes a small REAPER resource folder, supplies a plan that edits it, and captures the folder as
 * a value that can be compared. A test calls make_studio, then serve_studio so that the plan's
 * download finds its body, runs studio_plan, and compares studio_picture from before the run with
 * one from after undo. The served body and the hash in the plan come from one constant. The plan's
 * paths, sections and package names refer to what make_studio wrote, so the two must change
 * together.
 */
#include "tests/support/studio.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <stdexcept>
#include <tuple>

#include "core/exec/exec.hpp"
#include "core/exec/registry_steps.hpp"
#include "core/exec/state.hpp"
#include "core/net/net.hpp"
#include "core/registry/registry.hpp"
#include "tests/support/components.hpp"
#include "tests/support/fake_reaper.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_test {

namespace fs = std::filesystem;
namespace plan = lvkw_core::plan;
using lvkw_core::util::json::Json;

namespace {

const std::string kUrl = "https://files.example/new.lua";
const std::string kNewBody = "-- new version\n";

plan::RegSpec entry(std::string package, std::string version, std::int64_t flags, std::vector<std::string> files) {
  plan::RegSpec s = reg_spec("Studio", "Tools", std::move(package), std::move(version), files);
  s.flags = flags;
  return s;
}

}  // namespace

lvkw_core::model::Install make_studio(const fs::path& res) {
  fs::create_directories(res);
  // Latin-1 with CR LF; the keys the plan sets already stand as key=value.
  write_file(res / "reaper.ini", "[REAPER]\r\ntitle=caf\xe9\r\nlast=1\r\n[audio]\r\nrate=48000\r\n");
  // The SCR line holds section 0 and Tools/old.lua, the pair that the plan's KbScriptRemove asks
  // for; no step names the KEY line.
  write_file(res / "reaper-kb.ini", "KEY 1 65 40001 0\nSCR 4 0 RSold \"Custom: old.lua\" \"Tools/old.lua\"\n");
  write_file(res / "reapack.ini", "[general]\nversion=4\n[remotes]\nremote0=Studio|https://studio.example/i.xml|1|2\n"
                                  "size=1\n");
  write_file(res / "Scripts/Tools/tool.lua", "-- tool 1.0\n");
  fs::permissions(res / "Scripts/Tools/tool.lua", fs::perms(0755));
  write_file(res / "Scripts/Tools/old.lua", "-- old\n");
  fs::permissions(res / "Scripts/Tools/old.lua", fs::perms(0644));
  register_entries(res, {entry("tool", "1.0", 1, {"Scripts/Tools/tool.lua"}),
                         entry("old", "0.9", 0, {"Scripts/Tools/old.lua"})});
  lvkw_core::exec::RunState state;
  // The plan removes pkg:gone and records pkg:tool, which is absent here. No step names pkg:keep,
  // so it has to come through a run unchanged.
  state["pkg:keep"] = Json::parse(R"({"files":[["Scripts/Tools/old.lua",""]],"time":"","version":"0.9"})");
  state["pkg:gone"] = Json::parse(R"({"files":[],"time":"2024-01-01T00:00:00Z","version":"2"})");
  if (!lvkw_core::exec::save_state(res, state)) throw std::runtime_error("save_state");
  return install_at(res);
}

void serve_studio(FakeFetcher& fetcher) { fetcher.serve(kUrl, kNewBody); }

std::vector<plan::Step> studio_plan() {
  const std::string sha = lvkw_core::net::sha256_hex(kNewBody);
  // The download comes first because both PlaceFile steps read its stage, new.lua. The first
  // replaces tool.lua; the second needs a folder Sub that make_studio did not create, so undo has
  // a folder to take away too. In the same way title replaces a value, while bits is a new key in
  // [audio].
  return {
      plan::Download{.url = kUrl, .sha256 = sha, .stage = "new.lua", .size_hint = std::nullopt},
      plan::PlaceFile{.stage = "new.lua", .target = "Scripts/Tools/tool.lua", .sha256 = sha},
      plan::PlaceFile{.stage = "new.lua", .target = "Scripts/Tools/Sub/added.lua", .sha256 = sha},
      plan::RemoveFile{.target = "Scripts/Tools/old.lua"},
      plan::IniSet{.file = "reaper.ini", .section = "REAPER", .key = "title", .value = "th\xc3\xa9"},
      plan::IniSet{.file = "reaper.ini", .section = "audio", .key = "bits", .value = "24"},
      plan::KbScriptAdd{.section_id = 0, .script = "Tools/tool.lua", .command_id = "RSnew"},
      plan::KbScriptRemove{.section_id = 0, .script = "Tools/old.lua"},
      plan::RegistryUpsert{.entry = entry("tool", "2.0", 2, {"Scripts/Tools/tool.lua", "Scripts/Tools/Sub/added.lua"})},
      plan::RegistryRemove{.remote = "Studio", .category = "Tools", .package = "old"},
      plan::ReapackRemote{.name = "Other", .url = "https://other.example/index.xml"},
      plan::StateRecord{.component_id = "pkg:tool",
                        .version = "2.0",
                        .files = {{"Scripts/Tools/tool.lua", ""}, {"Scripts/Tools/Sub/added.lua", ""}}},
      plan::StateRemove{.component_id = "pkg:gone"},
  };
}

StudioPicture studio_picture(const fs::path& res) {
  StudioPicture out;
  for (auto it = fs::recursive_directory_iterator(res); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path rel = it->path().lexically_relative(res);
    // Matches the application folder at the top level only. The loop holds the iterator itself
    // because the descent can only be stopped through it.
    if (rel == lvkw_core::exec::kAppDirName) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory() && !it->is_symlink()) out.dirs.insert(rel.string());
    // The prefix also covers side files such as registry.db-wal. Database bytes may differ for
    // equal content, so the registry is compared by its entries below.
    if (!it->is_regular_file() || rel.string().starts_with("ReaPack/registry.db")) continue;
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    // The mask drops the file type bits: a script's 0100755 is kept as 0755.
    out.files[rel.string()] = {read_file(it->path()), static_cast<unsigned>(st.st_mode & 07777)};
  }
  // With no state file the string stays empty, so a missing file and an empty one compare equal.
  if (fs::exists(lvkw_core::exec::state_path(res))) out.state = read_file(lvkw_core::exec::state_path(res));
  auto reg = lvkw_core::registry::Registry::open(res, false);
  if (reg && *reg) {
    if (auto all = (*reg)->entries()) {
      for (const auto& e : *all) out.entries.push_back(lvkw_core::exec::to_spec(e));
    }
    // Vectors compare in order, and an entry removed and put back may be listed elsewhere, so they
    // are sorted by remote, category and package.
    std::sort(out.entries.begin(), out.entries.end(), [](const plan::RegSpec& a, const plan::RegSpec& b) {
      return std::tie(a.remote, a.category, a.package) < std::tie(b.remote, b.category, b.package);
    });
  }
  return out;
}

void PrintTo(const StudioPicture& picture, std::ostream* out) {
  for (const auto& [rel, file] : picture.files) {
    *out << "\n  " << rel << " (" << std::oct << file.second << std::dec << "): " << testing::PrintToString(file.first);
  }
  for (const auto& dir : picture.dirs) *out << "\n  " << dir << "/";
  *out << "\n  state: " << picture.state;
  for (const auto& e : picture.entries) *out << "\n  entry: " << lvkw_core::plan::to_pretty(e);
}

}  // namespace lvkw_test
