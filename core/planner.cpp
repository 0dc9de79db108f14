#include "core/planner.hpp"

#include <algorithm>

namespace lvkw_core::planner {

std::string_view title_verb(Action action) {
  static constexpr std::array<std::string_view, 5> kVerbs{"Install", "Update", "Remove", "Reinstall", "Repair"};
  return kVerbs[static_cast<std::size_t>(action)];
}

Result<void> reject_reaper_remove(const PlanInput& input, Action action, std::string_view id) {
  if (action != Action::Remove) return {};
  const bool reaper = id == "reaper" || std::ranges::any_of(input.components, [&](const model::Component& c) {
                        return c.id == id && c.kind == model::ComponentKind::Reaper;
                      });
  if (reaper) return std::unexpected(Error::unsupported("use the official uninstaller"));
  return {};
}

void push_unique(std::vector<std::string>& list, std::string_view text) {
  if (std::ranges::find(list, text) == list.end()) list.emplace_back(text);
}

void push_warning(plan::Plan& plan, plan::Warning warning) {
  if (std::ranges::find(plan.warnings, warning) == plan.warnings.end()) plan.warnings.push_back(std::move(warning));
}

std::vector<std::string> dedupe(std::span<const std::string> ids) {
  std::vector<std::string> out;
  TextSet seen;
  for (const std::string& id : ids) {
    if (seen.insert(id).second) out.push_back(id);
  }
  return out;
}

bool versions_equal(std::span<const model::ComponentRow> rows, std::string_view id, const version::Version& version) {
  const auto row = std::ranges::find(rows, id, &model::ComponentRow::id);
  if (row == rows.end() || !row->installed || row->installed->empty() || *row->installed == "?") return false;
  return version::Version::parse(*row->installed) == version;
}

}  // namespace lvkw_core::planner
