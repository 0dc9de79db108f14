// What the planner learns about an installation: the five lookups the plan
// commands put into a PlanInput, the expansion of the maker's wildcard id and
// the filter that picks the catalog components needing a placeholder row.
//
// Promises:
// - No lookup fails or throws: a missing record, an unreadable file or a
//   registry error gives the empty answer, and nothing is reported.
// - A component is matched to its registry entry by the same rule the
//   status code uses (catalog::registry_key and catalog::entry_matches), so
//   a component has one identity in the overview and in its plans.
// - Of two catalog components with one id, the first counts.
//
// Thread safety: a PlanLookups belongs to the one thread that runs the
// planner; its registry connection is used from that thread alone. The
// catalog is only read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/catalog/catalog.hpp"
#include "core/catalog/state.hpp"
#include "core/exec/exec.hpp"
#include "core/model.hpp"
#include "core/planner/planner.hpp"
#include "core/registry/registry.hpp"

namespace lvkw_app {

// The id that stands for every component of the maker but its themes,
// exactly as written.
inline constexpr std::string_view kMakerWildcard = "lv:*";

// `ids` with each kMakerWildcard replaced by the ids of the maker's
// components that are not themes, in catalog order, then every id equal to
// the one just before it dropped (equal ids apart from each other all stay).
// Themes come only from a theme switch (a profile's, the new installation's),
// as the pages show it.
std::vector<std::string> expand_ids(std::span<const lvkw_core::model::Component> components,
                                    std::span<const std::string> ids);

// A component of another repository that has no row among `row_ids`: the
// plan commands give it a placeholder row.
bool needs_extra_row(const lvkw_core::model::Component& component, const std::set<std::string, std::less<>>& row_ids);

// The paths recorded for a component: its registry entry's files when the
// registry has its entry (even none), else the first items of its run-state
// "files" pairs.
std::vector<std::string> old_files_of(const lvkw_core::catalog::Catalog& catalog,
                                      lvkw_core::registry::Registry* registry, const lvkw_core::exec::RunState& state,
                                      std::string_view id);

// The section mask ReaPack registered for a component's script, asked by the
// script's path below "Scripts/"; separators "\" and "/" count as equal.
// 0 when unknown.
std::int64_t old_mask_of(const lvkw_core::catalog::Catalog& catalog, lvkw_core::registry::Registry* registry,
                         std::string_view id, std::string_view script_path);

// The SHA-256 of a regular file; none for anything that cannot be hashed
// (missing, a folder, a FIFO: never waits for a writer).
std::optional<std::string> file_hash(const std::filesystem::path& file);

// The five lookups over one catalog, one installation's registry (null when
// it has none) and its run state, for one planner call.
class PlanLookups {
 public:
  PlanLookups(const lvkw_core::catalog::Catalog& catalog, lvkw_core::registry::Registry* registry,
              const lvkw_core::exec::RunState& state, bool allow_pre);
  PlanLookups(const PlanLookups&) = delete;
  PlanLookups& operator=(const PlanLookups&) = delete;

  std::vector<std::string> old_files(std::string_view id) const;
  std::int64_t old_mask(std::string_view id, std::string_view script_path) const;
  std::optional<std::string> recorded_hash(std::string_view id, std::string_view path) const;
  // The key of a registry entry other than the component's own that owns a
  // file of its newest release.
  std::optional<lvkw_core::catalog::RegKey> owner_of(std::string_view id) const;

  // Sets the five lookups of `input`.
  // REQUIRES: this object outlives every use of `input`'s lookups.
  void bind(lvkw_core::planner::PlanInput& input) const;

 private:
  // The first component with the id; null when there is none.
  const lvkw_core::model::Component* component(std::string_view id) const;

  const lvkw_core::catalog::Catalog& catalog_;
  lvkw_core::registry::Registry* registry_;
  const lvkw_core::exec::RunState& state_;
  bool allow_pre_;
  // Made on the first lookup, so that a large catalog is not searched
  // linearly on every call.
  mutable std::unordered_map<std::string_view, const lvkw_core::model::Component*> by_id_;
};

}  // namespace lvkw_app
