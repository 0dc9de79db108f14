/*
 * Answers the planner's questions about an installation from three sources: the catalog, the
 * registry (a null pointer when there is none) and the run state. An id is first resolved to a
 * catalog component and then to that component's registry entry; recorded paths can fall back to
 * the run state, masks cannot. The free functions and PlanLookups go through the same helpers and
 * differ in how they find the component: by linear search or through a map built on first use.
 * bind hands the methods to the planner as closures over the object.
 */
#include "app/plans/lookups.hpp"

#include <algorithm>

#include "core/util/hash.hpp"

namespace lvkw_app {
namespace {

using lvkw_core::catalog::Catalog;
using lvkw_core::catalog::RegKey;
using lvkw_core::exec::RunState;
using lvkw_core::model::Component;
using lvkw_core::registry::RegEntry;
using lvkw_core::registry::Registry;
using lvkw_core::util::json::Json;

constexpr std::string_view kScripts = "Scripts/";

const Component* first_with_id(std::span<const Component> components, std::string_view id) {
  // The result points into the caller's components, so it is valid only while they stay in place.
  const auto it = std::ranges::find(components, id, &Component::id);
  return it == components.end() ? nullptr : &*it;
}

// The member `key` of an object; of a key written twice the later one, as
// the run state's reader keeps it.
const Json* member(const Json& object, std::string_view key) {
  const Json* found = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    // There is no break on a match: the loop has to reach the end for the later of two equal keys
    // to win.
    if (it.key() == key) found = &it.value();
  }
  return found;
}

// The run state's "files" list of a component; null when there is none.
const Json* recorded_files(const RunState& state, std::string_view id) {
  const auto it = state.find(std::string(id));
  // A record that is not an object has no keys to walk, so it is turned away before member
  // iterates over it.
  if (it == state.end() || !it->second.is_object()) return nullptr;
  const Json* files = member(it->second, "files");
  return files && files->is_array() ? files : nullptr;
}

// The component's own registry entry, by the rule the status code uses: the
// one filed under its key or, when the rule ignores the category (ReaPack
// files itself under any), the first entry (lowest id) the rule accepts.
// Errors count as none.
std::optional<RegEntry> own_entry(const Catalog& catalog, Registry& registry, const Component& component) {
  const auto key = lvkw_core::catalog::registry_key(catalog, component);
  if (!key) return std::nullopt;
  // Would the rule take the key's remote and package under another category?
  RegEntry elsewhere;
  elsewhere.remote = key->remote;
  // The added slash makes a category that differs from the key's own: "Tools" is probed as
  // "Tools/". If the rule accepts even that, it does not look at the category.
  elsewhere.category = key->category + "/";
  elsewhere.package = key->package;
  // When the category counts, one lookup by the exact key is enough. Otherwise the entry may be
  // filed under a category that cannot be known here, and all entries have to be walked.
  if (!lvkw_core::catalog::entry_matches(catalog, component, elsewhere)) {
    auto found = registry.find(key->remote, key->category, key->package);
    // Two different outcomes end here: the lookup failed, or it worked and found no entry.
    if (!found || !*found) return std::nullopt;
    return std::move(**found);
  }
  auto entries = registry.entries();
  if (!entries) return std::nullopt;
  for (RegEntry& entry : *entries) {
    // The entry is moved out of a local list, which is fine because the loop ends with this
    // return.
    if (lvkw_core::catalog::entry_matches(catalog, component, entry)) return std::move(entry);
  }
  return std::nullopt;
}

// A registry entry settles the answer even when it lists no files. The run state is read when
// there is no component, no registry or no entry, so an id that has left the catalog can still
// name its old files.
std::vector<std::string> files_of(const Catalog& catalog, Registry* registry, const RunState& state,
                                  const Component* component, std::string_view id) {
  if (component && registry) {
    if (auto entry = own_entry(catalog, *registry, *component)) {
      std::vector<std::string> paths;
      paths.reserve(entry->files.size());
      for (auto& file : entry->files) paths.push_back(std::move(file.path));
      return paths;
    }
  }
  std::vector<std::string> paths;
  if (const Json* files = recorded_files(state, id)) {
    for (const Json& item : *files) {
      // front() needs a non-empty array, so the size is tested first. An item such as
      // ["Scripts/X/a.lua", "ab12"] gives "Scripts/X/a.lua"; items of another shape are skipped
      // and the rest still count.
      if (item.is_array() && !item.empty() && item.front().is_string())
        paths.push_back(item.front().get<std::string>());
    }
  }
  return paths;
}

std::string forward_slashes(std::string_view path) {
  std::string out(path);
  std::ranges::replace(out, '\\', '/');
  return out;
}

// The registry stores resource-relative paths ("Scripts/X/a.lua"); the
// planner asks by the path below "Scripts/".
std::int64_t mask_of(const Catalog& catalog, Registry* registry, const Component* component,
                     std::string_view script_path) {
  if (!component || !registry) return 0;
  const auto entry = own_entry(catalog, *registry, *component);
  if (!entry) return 0;
  // Both sides are brought to forward slashes before they are compared: the question "X\a.lua"
  // becomes "Scripts/X/a.lua" and matches an entry stored as "Scripts\X\a.lua". Upper and lower
  // case still count as different.
  const std::string wanted = std::string(kScripts) + forward_slashes(script_path);
  for (const auto& file : entry->files) {
    if (forward_slashes(file.path) == wanted) return file.main;
  }
  return 0;
}

}  // namespace

std::vector<std::string> expand_ids(std::span<const Component> components, std::span<const std::string> ids) {
  std::vector<std::string> expanded;
  expanded.reserve(ids.size());
  const auto push = [&](const std::string& id) {
    // Looks at the last id only, so order is kept and repeats further apart stay. With maker
    // components b and c, the ids b, "lv:*" give b, c, while a, "lv:*", b give a, b, c, b.
    if (expanded.empty() || expanded.back() != id) expanded.push_back(id);
  };
  for (const std::string& id : ids) {
    if (id != kMakerWildcard) {
      push(id);
      continue;
    }
    for (const Component& component : components) {
      if (component.lumivester && component.kind != lvkw_core::model::ComponentKind::Theme) push(component.id);
    }
  }
  return expanded;
}

bool needs_extra_row(const Component& component, const std::set<std::string, std::less<>>& row_ids) {
  return lvkw_core::catalog::is_third_party(component) && !row_ids.contains(component.id);
}

std::vector<std::string> old_files_of(const Catalog& catalog, Registry* registry, const RunState& state,
                                      std::string_view id) {
  // Searches the catalog on each call, which suits a single question; PlanLookups does the same
  // through its map.
  return files_of(catalog, registry, state, first_with_id(catalog.components, id), id);
}

std::int64_t old_mask_of(const Catalog& catalog, Registry* registry, std::string_view id,
                         std::string_view script_path) {
  return mask_of(catalog, registry, first_with_id(catalog.components, id), script_path);
}

std::optional<std::string> file_hash(const std::filesystem::path& file) {
  auto hash = lvkw_core::util::hash::sha256_file(file);
  if (!hash) return std::nullopt;
  return std::move(*hash);
}

PlanLookups::PlanLookups(const Catalog& catalog, Registry* registry, const RunState& state, bool allow_pre)
    : catalog_(catalog), registry_(registry), state_(state), allow_pre_(allow_pre) {}

const Component* PlanLookups::component(std::string_view id) const {
  // An empty map means "not built yet". The map's keys are views of the catalog's own id strings
  // and its values point at the components, so the catalog must not change while this object is in
  // use. This const method writes to the map, so two threads must not call it at once.
  if (by_id_.empty() && !catalog_.components.empty()) {
    by_id_.reserve(catalog_.components.size());
    for (const Component& c : catalog_.components) by_id_.try_emplace(c.id, &c);  // the first of equal ids stays
  }
  const auto it = by_id_.find(id);
  return it == by_id_.end() ? nullptr : it->second;
}

std::vector<std::string> PlanLookups::old_files(std::string_view id) const {
  return files_of(catalog_, registry_, state_, component(id), id);
}

std::int64_t PlanLookups::old_mask(std::string_view id, std::string_view script_path) const {
  return mask_of(catalog_, registry_, component(id), script_path);
}

std::optional<std::string> PlanLookups::recorded_hash(std::string_view id, std::string_view path) const {
  const Json* files = recorded_files(state_, id);
  if (!files) return std::nullopt;
  for (const Json& item : *files) {
    // The size is checked before the items are indexed. A pair whose path or hash is not text is
    // passed over, and the search goes on.
    if (!item.is_array() || item.size() < 2 || !item[0].is_string() || !item[1].is_string()) continue;
    // The path is compared byte for byte, without the slash conversion mask_of does, so it must be
    // spelled as the run state has it. The first matching pair wins.
    if (item[0].get_ref<const std::string&>() == path) return item[1].get<std::string>();
  }
  return std::nullopt;
}

std::optional<RegKey> PlanLookups::owner_of(std::string_view id) const {
  const Component* found = component(id);
  if (!found || !registry_) return std::nullopt;
  // allow_pre_ takes part in choosing the release, so the same id can have another owner when the
  // channel changes.
  const auto* release = found->latest(allow_pre_);
  if (!release) return std::nullopt;
  for (const auto& file : release->artifacts) {
    if (file.target.empty()) continue;
    auto owner = registry_->owner_of(file.target);
    // A failed lookup and a file nobody owns are treated alike: the next file is tried. The first
    // file with a foreign owner decides, in the order of the artifacts.
    if (!owner || !*owner) continue;
    // The component's own entry owns its files by right; only another
    // package's entry makes them foreign.
    if (lvkw_core::catalog::entry_matches(catalog_, *found, **owner)) continue;
    return RegKey{std::move((*owner)->remote), std::move((*owner)->category), std::move((*owner)->package)};
  }
  return std::nullopt;
}

void PlanLookups::bind(lvkw_core::planner::PlanInput& input) const {
  input.old_files = [this](std::string_view id) { return old_files(id); };
  // This lookup needs neither the catalog nor the registry, so it is the one closure that does not
  // hold this object.
  input.file_hash = [](const std::filesystem::path& file) { return file_hash(file); };
  input.old_mask = [this](std::string_view id, std::string_view script_path) { return old_mask(id, script_path); };
  input.recorded_hash = [this](std::string_view id, std::string_view path) { return recorded_hash(id, path); };
  input.owner_of = [this](std::string_view id) { return owner_of(id); };
}

}  // namespace lvkw_app
