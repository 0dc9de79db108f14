// The planner: turns what the user asks for into a Plan, or refuses.
//
// This header holds the entry points (core/planner/entry_points.cpp), plan
// building (build.cpp, with REAPER's own steps in reaper_steps.cpp), what the
// planner is given (PlanInput), its working state for one plan (Job, Item,
// Stages) with the dependency walk (walk.cpp), the small shared operations,
// and the steps of one ordinary component (Job::emit_files with its helpers,
// in component_files.cpp).
//
// Promises:
// - The planner contacts no network and writes nothing; it reads the
//   installation and the catalog only through PlanInput.
// - Every target a plan places or removes has passed safe_join under the
//   resource folder before any lookup or step sees it.
// - A refusal is an Error; the plan under construction is then discarded.
//
// Thread safety: a Job, its Stages and a PlanInput belong to one call on one
// thread; the lookups are called only on that thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/catalog/state.hpp"
#include "core/error.hpp"
#include "core/model.hpp"
#include "core/plan/plan.hpp"
#include "core/sources/reapack_index.hpp"
#include "core/util/json.hpp"
#include "core/version.hpp"

namespace lvkw_core::planner {

// What to do with the requested components. Values are the positions of
// their JSON names: never reorder.
enum class Action { Install, Update, Remove, Reinstall, Repair };

// The verb that starts a plan title: "Install", "Update", ...
std::string_view title_verb(Action action);

// A plain set of texts with lookups by view.
using TextSet = std::set<std::string, std::less<>>;

// Everything one planner call reads about the installation and the catalog.
// The two lists are owned; everything else is borrowed for the call.
//
// The lookups never fail and never throw: when nothing is known they answer
// the empty value. They may be called any number of times, in any order.
struct PlanInput {
  std::vector<std::string> replace_foreign{};  // foreign components that may be taken over
  std::vector<std::string> skip_requires{};    // required ids the user chose not to add
  const model::Install& install;
  std::span<const model::Component> components{};  // catalog order
  std::span<const model::ComponentRow> rows{};     // empty for a new installation
  std::span<const sources::reapack_index::ProductGroup> groups{};
  std::string_view maker_remote{};  // the maker's repository name as the catalog knows it; "" when none

  // Each lookup answers nothing until the caller sets it.
  //
  // Paths recorded as installed for a component id (registry entry, else run state).
  std::function<std::vector<std::string>(std::string_view id)> old_files =
      [](std::string_view) { return std::vector<std::string>{}; };
  // SHA-256 (lower-case hex) of the file now at a path below the resource
  // folder (already joined through safe_join); none when it cannot be read.
  std::function<std::optional<std::string>(const std::filesystem::path& file)> file_hash =
      [](const std::filesystem::path&) { return std::optional<std::string>{}; };
  // The registry's action-list section mask of a component's script (path
  // below "Scripts/"); 0 when unknown.
  std::function<std::int64_t(std::string_view id, std::string_view script_path)> old_mask =
      [](std::string_view, std::string_view) { return std::int64_t{0}; };
  // The hash the run state records for a component's file.
  std::function<std::optional<std::string>(std::string_view id, std::string_view path)> recorded_hash =
      [](std::string_view, std::string_view) { return std::optional<std::string>{}; };
  // The registry entry that owns a file of the component's release.
  std::function<std::optional<catalog::RegKey>(std::string_view id)> owner_of =
      [](std::string_view) { return std::optional<catalog::RegKey>{}; };

  bool allow_pre = false;         // pre-releases may be chosen
  bool registry_writable = true;  // false only for a registry we may not write
};

// One component of the plan's working list.
struct Item {
  std::string id;
  bool added_as_dependency = false;  // added because another component requires it
  friend bool operator==(const Item&, const Item&) = default;
};

// The stage names of one plan: every download address gets one name, the
// same each time it is asked for, never shared with another address.
class Stages {
 public:
  using HashFn = std::function<std::string(std::string_view)>;

  Stages();
  // `hash` stands in for SHA-256 (tests force clashes through it).
  explicit Stages(HashFn hash);

  // The first 16 hex digits of the address's SHA-256, with the extension of
  // its last path segment (".tar.xz", ".tar.gz", ".tar.bz2" or 1-8 ASCII
  // letters and digits) when it has one; a clash inserts "-2", "-3", ...
  // before the extension.
  std::string name(const std::string& url);

 private:
  HashFn hash_;
  std::map<std::string, std::string, std::less<>> by_url_;
  TextSet used_;
};

// The working state of one plan-building call.
struct Job {
  std::vector<plan::Warning> warnings{};  // raised before the plan exists
  std::vector<std::vector<std::string>> old_lists{};  // old_files of each component emit_files handled
  const PlanInput& input;
  TextSet extra_ids{};  // theme ids of a new installation
  TextSet remotes{};    // repositories a toolbar script already recorded in ReaPack
  TextSet placed{};     // targets this plan places
  bool include_unknown = false;
  bool is_profile = false;
  bool workspace = false;
  bool maker_remote_done = false;
  Action action = Action::Install;

  // The catalog component and the row with `id` (the first of equal ids);
  // null when there is none. The indexes behind them are made on first use,
  // so that a plan over a large catalog never searches it linearly.
  const model::Component* component(std::string_view id);
  const model::ComponentRow* row(std::string_view id);
  std::unordered_map<std::string_view, const model::Component*> components_by_id{};
  std::unordered_map<std::string_view, const model::ComponentRow*> rows_by_id{};

  // Appends the steps and warnings of one ordinary component (never REAPER)
  // to `plan`: the foreign owner's removal, downloads and placements, action
  // list entries, the theme choice, ReaPack repositories, the registry entry
  // and the run-state record, in that order. Refuses with Error::Unsupported
  // "no release for {}" or "unsafe target path: {}".
  Result<void> emit_files(plan::Plan& plan, Stages& stages, const model::Component& component,
                          bool added_as_dependency);

  // REAPER's own steps: download, snapshot of an existing program folder
  // (not for a standard Windows installation), the installer, the run-state
  // record; the elevation warning for Program Files. Refuses with
  // Error::Unsupported "no release for {}" or, on Linux, when the package has
  // no checksum.
  Result<void> emit_reaper(plan::Plan& plan, Stages& stages, const model::Component& component);

  // Appends `id` to `items` after everything it requires that is neither
  // installed nor already visited (depth first, so requirements come
  // first), with an added_dependency or requires_skipped warning per
  // requirement. A removal lists the component alone. Each id is entered at
  // most once per plan (`visited`), which also ends cycles. Refuses with
  // Error::Other "unknown component: {}" for a requirement the catalog lacks.
  Result<void> walk(const std::string& id, bool added_as_dependency, const TextSet& requested,
                    std::vector<Item>& items, TextSet& visited);
};

// ---- building ------------------------------------------------------------------

struct BuildOptions {
  bool include_unknown = false;  // an update also takes components of unknown version
  TextSet extra_ids{};           // theme ids of a new installation
  bool is_profile = false;       // the ids are a profile's: the profile rules select
  bool workspace = false;        // add the workspace layout (install only)
};

// The plan for `action` on `ids` (caller's order, repeats allowed): the
// selection, the dependency walk, the dependents of removals, the steps of
// every component, the removal of obsolete files, the workspace layout, the
// title, and Plan::finalize. The first offending id decides the refusal:
// Error::Unsupported "use the official uninstaller", "{} is owned by another
// package; remove it in its own manager", "no release for {}", "unsafe target
// path: {}", REAPER's checksum text; Error::Other "unknown component: {}".
Result<plan::Plan> build(const PlanInput& input, Action action, std::span<const std::string> ids,
                         BuildOptions options = {});

// ---- entry points ------------------------------------------------------------

Result<plan::Plan> plan_action(const PlanInput& input, Action action, std::span<const std::string> ids);

// Install what a profile lists that is not installed or has an update.
Result<plan::Plan> plan_profile(const PlanInput& input, std::span<const std::string> ids);

// Update every row with an update available, and with `include_unknown`
// every row of unknown version too, in row order.
Result<plan::Plan> plan_update_all(const PlanInput& input, bool include_unknown);

// A REAPER installation that does not exist yet.
struct NewInstall {
  std::span<const model::Component> components{};  // catalog order
  std::span<const sources::reapack_index::ProductGroup> groups{};
  bool allow_pre = false;
  model::Platform platform = model::kHostPlatform;
  model::InstallKind kind = model::InstallKind::Portable;
  std::filesystem::path program_dir{};   // where REAPER goes
  std::filesystem::path resource_dir{};  // its resource folder
  std::vector<std::string> ids{};        // chosen components
  std::vector<std::string> theme_ids{};  // the maker's themes the theme option brings
  bool workspace = false;                // counts only together with a theme
};

// The installation plan: REAPER, the chosen components and themes, with the
// workspace option also the maker's two workspace scripts and the layout.
// The plan's install_id is the id the installation will have: "standard",
// or detect::folder_install_id of the program folder.
Result<plan::Plan> plan_new_install(const NewInstall& request);

// ---- small operations --------------------------------------------------------

// up_to_date, update_available, newer_than_online or unknown: installed in
// some version.
bool installed_in_some_version(model::Status status);

// The members of the first product group that lists `id` (repeats dropped,
// group order), or `id` alone.
std::vector<std::string> expand_group(const PlanInput& input, std::string_view id);

// `target` below the resource folder, or Error::Unsupported "unsafe target
// path: {}" when safe_join refuses it; with `action_line` also when it holds
// a double quote, which an action line cannot carry in a script path.
Result<std::filesystem::path> checked_target(const PlanInput& input, std::string_view target,
                                             bool action_line = false);

// Error::Unsupported "use the official uninstaller" for a removal of REAPER
// ("reaper" or a catalog component of kind reaper).
Result<void> reject_reaper_remove(const PlanInput& input, Action action, std::string_view id);

// Appends `text` unless the list holds it.
void push_unique(std::vector<std::string>& list, std::string_view text);

// Appends `warning` unless an equal one is in the plan.
void push_warning(plan::Plan& plan, plan::Warning warning);

// The ids with repeats removed, each kept at its first place.
std::vector<std::string> dedupe(std::span<const std::string> ids);

// The first row with `id` has an installed version (not empty, not "?") equal
// to `version` in the Version order.
bool versions_equal(std::span<const model::ComponentRow> rows, std::string_view id, const version::Version& version);

// ---- component file steps ------------------------------------------------------

// Action-list sections: the mask bit of a section name and REAPER's id.
struct KbSection {
  std::uint32_t id = 0;
  std::int64_t bit = 0;
  friend bool operator==(const KbSection&, const KbSection&) = default;
};

// Section names compared after ASCII lower-casing; unknown and empty names
// add nothing.
std::int64_t section_mask(std::span<const std::string> sections);

// The sections whose bits are set, in ascending section id.
std::vector<KbSection> kb_sections(std::int64_t mask);

// ReaPack's package name of a component of the repository `remote`.
std::string package_name(const model::Component& component, std::string_view remote);

// The checksum trimmed of white space; none when absent or blank.
std::optional<std::string> nonempty_sha(const std::optional<std::string>& sha);

// A path trimmed of white space with every backslash turned into "/".
std::string normalise_target(std::string_view path);

// The normalised old paths that are not empty and not among the normalised
// new targets, each once, in the order of `old_paths`.
std::vector<std::string> obsolete_paths(std::span<const std::string> old_paths,
                                        std::span<const std::string> new_targets);

// Removes a script ("Scripts/..." path) from every action-list section; any
// other path adds nothing.
void emit_kb_remove(plan::Plan& plan, std::string_view path);

}  // namespace lvkw_core::planner

template <>
struct lvkw_core::util::json::EnumTexts<lvkw_core::planner::Action> {
  static constexpr std::array<std::string_view, 5> texts{"install", "update", "remove", "reinstall", "repair"};
};
