// The dependency walk. Rules for each requirement r, in this order: r itself
// (a self-requirement), installed in some version, already visited, unknown
// to the catalog (refused, even when the user chose to skip it), requested
// anyway, skipped at the user's request, otherwise added with its product
// group.
#include <algorithm>

#include <fmt/format.h>

#include "core/planner/planner.hpp"

namespace lvkw_core::planner {

Result<void> Job::walk(const std::string& id, bool added_as_dependency, const TextSet& requested,
                       std::vector<Item>& items, TextSet& visited) {
  if (!visited.insert(id).second) return {};
  if (action == Action::Remove && !added_as_dependency) {
    items.push_back({id, false});
    return {};
  }
  const model::Component* self = component(id);
  const std::string& parent = self ? self->name : id;
  const std::span<const std::string> required = self ? std::span(self->requires_) : std::span<const std::string>{};
  const auto unknown = [](std::string_view r) {
    return std::unexpected(Error::other(fmt::format("unknown component: {}", r)));
  };

  for (const std::string& r : required) {
    if (r == id) continue;
    if (const model::ComponentRow* installed = row(r); installed && installed_in_some_version(installed->status)) continue;
    if (visited.contains(r)) continue;
    const model::Component* needed = component(r);
    if (!needed) return unknown(r);
    if (requested.contains(r)) {
      if (auto walked = walk(r, false, requested, items, visited); !walked) return walked;
      continue;
    }
    if (std::ranges::find(input.skip_requires, r) != input.skip_requires.end()) {
      visited.insert(r);
      warnings.push_back({plan::WarningKind::RequiresSkipped, r,
                          fmt::format("{} is installed without {}; it may fail to load.", parent, needed->name)});
      continue;
    }
    warnings.push_back({plan::WarningKind::AddedDependency, r,
                        fmt::format("{} requires {}, which is not installed and was added to the plan", parent, r)});
    for (const std::string& member : expand_group(input, r)) {
      if (member != r && !component(member)) return unknown(member);
      if (auto walked = walk(member, true, requested, items, visited); !walked) return walked;
    }
  }
  items.push_back({id, added_as_dependency});
  return {};
}

}  // namespace lvkw_core::planner
