/*
 * Answers the small questions the planner's phases share: which record has an id, whether a path
 * or a removal must be refused, and whether a list already holds an entry. The two Job lookups
 * keep state, an index filled on first use and kept with the Job; the other functions work from
 * their arguments alone. Refusals come back as errors, which build returns without a plan.
 */
#include "core/planner/planner.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/paths.hpp"
#include "core/util/utf8.hpp"

namespace lvkw_core::planner {

std::string_view title_verb(Action action) {
  static constexpr std::array<std::string_view, 5> kVerbs{"Install", "Update", "Remove", "Reinstall", "Repair"};
  // The enumerator's value is the index, so Action::Reinstall, value 3, gives "Reinstall"; a new
  // action needs its verb at the same position.
  return kVerbs[static_cast<std::size_t>(action)];
}

namespace {

// The first record with `id`, through an index of `records` made on first use.
template <class Record>
const Record* indexed(std::unordered_map<std::string_view, const Record*>& index, std::span<const Record> records,
                      std::string_view id) {
  // Filled once and not refreshed: keys and values point into the records, which must neither move
  // nor change while the Job lives.
  if (index.empty()) {
    index.reserve(records.size());
    // emplace leaves an existing key alone, so the first of equal ids wins.
    for (const Record& r : records) index.emplace(r.id, &r);
  }
  const auto it = index.find(id);
  return it == index.end() ? nullptr : it->second;
}

}  // namespace

const model::Component* Job::component(std::string_view id) { return indexed(components_by_id, input.components, id); }

const model::ComponentRow* Job::row(std::string_view id) { return indexed(rows_by_id, input.rows, id); }

bool installed_in_some_version(model::Status status) {
  using model::Status;
  // Foreign and NotInstalled stay out, so a repair does not select them and dependents_of gives no
  // warning for them.
  return status == Status::UpToDate || status == Status::UpdateAvailable || status == Status::NewerThanOnline ||
         status == Status::Unknown;
}

std::vector<std::string> expand_group(const PlanInput& input, std::string_view id) {
  for (const auto& group : input.groups) {
    if (std::ranges::find(group.members, id) != group.members.end()) return dedupe(group.members);
  }
  return {std::string(id)};
}

Result<std::filesystem::path> checked_target(const PlanInput& input, std::string_view target, bool action_line) {
  auto full = paths::safe_join(input.install.resource_dir, target);
  if (!full || (action_line && target.find('"') != std::string_view::npos)) return std::unexpected(Error::unsupported(fmt::format("unsafe target path: {}", util::utf8::lossy(target))));
  return std::move(*full);
}

Result<void> reject_reaper_remove(const PlanInput& input, Action action, std::string_view id) {
  if (action != Action::Remove) return {};
  // The id "reaper" is enough by itself, even when the catalog has no such component.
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
    // insert reports true just for a first occurrence: a, b, a becomes a, b.
    if (seen.insert(id).second) out.push_back(id);
  }
  return out;
}

bool versions_equal(std::span<const model::ComponentRow> rows, std::string_view id, const version::Version& version) {
  const auto row = std::ranges::find(rows, id, &model::ComponentRow::id);
  // An unknown installed version equals nothing, so a repair with every file intact still writes
  // the run-state record.
  if (row == rows.end() || !row->installed || row->installed->empty() || *row->installed == "?") return false;
  return version::Version::parse(*row->installed) == version;
}

}  // namespace lvkw_core::planner
