// The steps of one ordinary component, in this order:
//  1. a foreign component: a warning, and unless it may be taken over,
//     nothing else; when it may, the owner's registry entry is removed;
//  2. the newest release (pre-releases only when allowed) with a download;
//  3. per file: the target, normalised and checked with safe_join before
//     anything uses it; a repair keeps an intact file; otherwise download and
//     place_file; action-list additions and, for a new version, removals;
//  4. a repair with nothing placed and the same version ends here;
//  5. action-list additions, then removals;
//  6-7. the pending-actions warning; the old file list for obsolete files;
//  8. a chosen theme becomes REAPER's current one;
//  9-10. the maker's repository once per plan, a toolbar script's repository;
//  11-12. the registry entry (or a warning when the registry is read-only);
//  13. the run-state record.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/layout.hpp"
#include "core/planner/planner.hpp"
#include "core/util/ini_text.hpp"
#include "core/util/text_case.hpp"
#include "core/util/utf8.hpp"

namespace lvkw_core::planner {

namespace {

using model::Component;
using model::ComponentKind;
using util::text_case::ends_with_ascii_ci;

constexpr std::string_view kScripts = "Scripts/";

// In ascending section id, which is not the order of the bits.
constexpr std::array<KbSection, 6> kSections{{
    {0, 0x1},
    {32060, 0x2},
    {32061, 0x8},
    {32062, 0x4},
    {32063, 0x10},
    {32065, 0x20},
}};

std::int64_t section_bit(std::string_view name) {
  const std::string lower = util::text_case::ascii_lower(name);
  if (lower == "main" || lower == "true" || lower == "1") return 0x1;
  if (lower == "midi_editor") return 0x2;
  if (lower == "midi_inlineeditor") return 0x4;
  if (lower == "midi_eventlisteditor") return 0x8;
  if (lower == "mediaexplorer") return 0x10;
  if (lower == "crossfade_editor") return 0x20;
  return 0;
}

// ReaPack's type name of a component kind; "" for reaper and other.
std::string_view reapack_type_name(ComponentKind kind) {
  switch (kind) {
    case ComponentKind::Extension: return "extension";
    case ComponentKind::Effect: return "effect";
    case ComponentKind::Script: return "script";
    case ComponentKind::Theme: return "theme";
    case ComponentKind::ProjectTemplate: return "projecttpl";
    case ComponentKind::TrackTemplate: return "tracktpl";
    case ComponentKind::Data: return "data";
    case ComponentKind::LangPack: return "langpack";
    case ComponentKind::WebInterface: return "webinterface";
    case ComponentKind::Reaper:
    case ComponentKind::Other: break;
  }
  return "";
}

bool contains(const std::vector<std::string>& list, std::string_view text) {
  return std::ranges::find(list, text) != list.end();
}

// A file target this component places, with its path under the resource folder.
struct Target {
  std::string path;
  std::filesystem::path full;
};

}  // namespace

std::int64_t section_mask(std::span<const std::string> sections) {
  std::int64_t mask = 0;
  for (const std::string& name : sections) mask |= section_bit(name);
  return mask;
}

std::vector<KbSection> kb_sections(std::int64_t mask) {
  std::vector<KbSection> out;
  for (const KbSection& s : kSections) {
    if (mask & s.bit) out.push_back(s);
  }
  return out;
}

std::string package_name(const Component& component, std::string_view remote) {
  std::string_view id = component.id;
  if (id.starts_with("ext:")) return std::string(id.substr(4));
  if (id.starts_with("pkg:")) id.remove_prefix(4);
  if (component.category && !component.category->empty()) {
    const std::string prefix = fmt::format("{}/{}/", remote, *component.category);
    if (id.size() > prefix.size() && id.starts_with(prefix)) return std::string(id.substr(prefix.size()));
  }
  const auto slash = id.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? id : id.substr(slash + 1);
  return last.empty() ? component.name : std::string(last);
}

std::optional<std::string> nonempty_sha(const std::optional<std::string>& sha) {
  if (!sha) return std::nullopt;
  const std::string_view t = util::utf8::trim(*sha);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::string normalise_target(std::string_view path) {
  std::string out(util::utf8::trim(path));
  std::ranges::replace(out, '\\', '/');
  return out;
}

std::vector<std::string> obsolete_paths(std::span<const std::string> old_paths,
                                        std::span<const std::string> new_targets) {
  TextSet keep;
  for (const std::string& t : new_targets) keep.insert(normalise_target(t));
  TextSet seen;
  std::vector<std::string> out;
  for (const std::string& old : old_paths) {
    std::string path = normalise_target(old);
    if (path.empty() || keep.contains(path) || !seen.insert(path).second) continue;
    out.push_back(std::move(path));
  }
  return out;
}

void emit_kb_remove(plan::Plan& plan, std::string_view path) {
  if (!path.starts_with(kScripts)) return;
  const std::string script(path.substr(kScripts.size()));
  for (const KbSection& s : kSections) plan.steps.emplace_back(plan::KbScriptRemove{s.id, script});
}

Result<void> Job::emit_files(plan::Plan& plan, Stages& stages, const Component& component,
                             bool added_as_dependency) {
  const std::string& id = component.id;
  const model::ComponentRow* row = this->row(id);
  const auto* repo = std::get_if<model::ReapackIndex>(&component.source);

  // 1. Files another package owns.
  if (row && row->status == model::Status::Foreign) {
    const std::string owner = row->owner.value_or("another ReaPack package");
    if (!contains(input.replace_foreign, id)) {
      push_warning(plan, {plan::WarningKind::ForeignOwner, id,
                          fmt::format("{} is owned by {}; nothing was changed.", component.name, owner)});
      return {};
    }
    push_warning(plan, {plan::WarningKind::ForeignOwner, id,
                        fmt::format("{} replaces files owned by {}.", component.name, owner)});
    if (auto key = input.owner_of(id)) {
      plan.steps.emplace_back(plan::RegistryRemove{std::move(key->remote), std::move(key->category),
                                                   std::move(key->package)});
    }
  }

  // 2. The release.
  const model::Release* release = component.latest(input.allow_pre);
  if (!release || std::ranges::none_of(release->artifacts, [](const auto& a) { return !a.url.empty(); })) {
    return std::unexpected(Error::unsupported(fmt::format("no release for {}", id)));
  }

  // 3. The files.
  std::vector<Target> targets;
  TextSet own_targets;  // the paths of `targets`, looked up once per file
  std::vector<plan::RegSpecFile> reg_files;
  std::vector<std::pair<std::string, std::string>> recorded;
  std::vector<plan::Step> additions;
  std::vector<plan::Step> removals;
  bool placed_any = false;
  bool pending = false;
  for (const model::Artifact& file : release->artifacts) {
    if (file.url.empty()) continue;
    std::string target = normalise_target(file.target);
    const bool script = target.starts_with(kScripts);
    // Checked here so that no lookup and no step ever sees an unsafe path.
    auto full = checked_target(input, target, script);
    if (!full) return std::unexpected(std::move(full.error()));
    // Targets that differ only by blanks or backslashes: the first one wins.
    if (!own_targets.insert(target).second) continue;

    const std::int64_t mask = section_mask(file.sections);
    if (!file.sections.empty() && (!script || mask == 0)) pending = true;
    const std::optional<std::string> sha = nonempty_sha(file.sha256);

    bool intact = false;
    if (action == Action::Repair) {
      if (const auto present = input.file_hash(*full)) {
        const auto expected = sha ? sha : input.recorded_hash(id, target);
        if (expected && util::text_case::iequals_ascii(*expected, *present)) {
          recorded.emplace_back(target, *present);
          intact = true;
        }
      }
    }

    if (!intact) {
      const std::string stage = stages.name(file.url);
      plan.steps.emplace_back(plan::Download{file.url, sha, stage, std::nullopt});
      plan.steps.emplace_back(plan::PlaceFile{stage, target, sha.value_or("")});
      recorded.emplace_back(target, sha.value_or(""));
      placed_any = true;

      if (script) {
        const std::string script_path = target.substr(kScripts.size());
        const std::vector<KbSection> now = kb_sections(mask);
        for (const KbSection& s : now) {
          additions.emplace_back(plan::KbScriptAdd{s.id, script_path, util::ini_text::kb_command_id(s.id, script_path)});
        }
        if (action == Action::Update || action == Action::Reinstall || action == Action::Repair) {
          for (const KbSection& s : kb_sections(input.old_mask(id, script_path))) {
            if (std::ranges::find(now, s.id, &KbSection::id) == now.end()) {
              removals.emplace_back(plan::KbScriptRemove{s.id, script_path});
            }
          }
        }
      }
    }

    placed.insert(target);
    reg_files.push_back({target, mask, 0});
    targets.push_back({std::move(target), std::move(*full)});
  }

  // 4. A repair that found every file intact at the installed version.
  const bool same_version =
      versions_equal(row ? std::span(row, 1) : std::span<const model::ComponentRow>{}, id, release->version);
  if (action == Action::Repair && !placed_any && same_version) return {};

  // 5-7.
  std::ranges::move(additions, std::back_inserter(plan.steps));
  std::ranges::move(removals, std::back_inserter(plan.steps));
  if (pending) {
    push_warning(plan, {plan::WarningKind::ActionsPending, id,
                        "Script actions appear after ReaPack synchronizes or the script is loaded once"});
  }
  old_lists.push_back(input.old_files(id));

  // 8. The theme of a new installation.
  if (extra_ids.contains(id) && component.kind == ComponentKind::Theme) {
    auto theme = std::ranges::find_if(targets, [](const Target& t) { return ends_with_ascii_ci(t.path, ".reapertheme"); });
    if (theme == targets.end()) {
      theme = std::ranges::find_if(targets, [](const Target& t) { return ends_with_ascii_ci(t.path, ".reaperthemezip"); });
    }
    if (theme != targets.end()) {
      plan.steps.emplace_back(plan::IniSet{"reaper.ini", "REAPER", "lastthemefn5", model::path_text(theme->full)});
    }
  }

  // 9. The maker's repository, once per plan.
  if (!maker_remote_done && repo) {
    std::optional<std::string> name;
    if (component.lumivester) {
      name = input.maker_remote.empty() ? repo->name : std::string(input.maker_remote);
    } else if (!input.maker_remote.empty() && input.maker_remote == repo->name) {
      name = std::string(input.maker_remote);
    }
    if (name) {
      plan.steps.emplace_back(plan::ReapackRemote{std::move(*name), repo->url});
      maker_remote_done = true;
    }
  }

  // 10. The repository of a workspace toolbar script.
  if (layout::is_extra(id) && repo && remotes.insert(repo->name).second) {
    plan.steps.emplace_back(plan::ReapackRemote{repo->name, repo->url});
  }

  // 11-12. The registry entry.
  const bool registry = repo && !(action == Action::Repair && !added_as_dependency && same_version);
  if (registry && !input.registry_writable) {
    push_warning(plan, {plan::WarningKind::UnknownVersion, id,
                        "ReaPack registry is not writable; registration was skipped."});
  } else if (registry) {
    const std::string_view desc = component.description ? util::utf8::trim(*component.description) : "";
    plan.steps.emplace_back(plan::RegistryUpsert{plan::RegSpec{
        .remote = repo->name,
        .category = component.category.value_or(""),
        .package = package_name(component, repo->name),
        .desc = desc.empty() ? component.name : std::string(desc),
        .kind = component.reapack_type > 0 ? component.reapack_type
                                           : sources::reapack_index::type_code(reapack_type_name(component.kind)),
        .version = release->version.raw,
        .author = release->author.value_or(""),
        .flags = 0,
        .files = std::move(reg_files),
    }});
  }

  // 13. The run-state record.
  plan.steps.emplace_back(plan::StateRecord{id, release->version.raw, std::move(recorded)});
  return {};
}

}  // namespace lvkw_core::planner
