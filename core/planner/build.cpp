// Plan building, in phases:
//  1-2. the selection: REAPER's removal refused, product groups expanded
//       (install, update, reinstall), each candidate decided once by the
//       action or the profile rules, pinned ones left out with a warning;
//  3. the dependency walk (requirements before what needs them);
//  4. removals: a warning for every installed component that needs one;
//  5. the plan, with the warnings gathered so far;
//  6. the steps of every item (removal, REAPER, or an ordinary component);
//  7. files that components had before and the plan no longer places;
//  8. the workspace layout of a new installation;
//  9-11. components, title, finalize.
#include <algorithm>

#include <fmt/format.h>

#include "core/layout.hpp"
#include "core/planner/planner.hpp"

namespace lvkw_core::planner {

namespace {

using model::Component;
using model::Status;
using plan::Warning;
using plan::WarningKind;

Error unknown_component(std::string_view id) { return Error::other(fmt::format("unknown component: {}", id)); }

// Whether the action (or the profile rules) selects a catalog candidate;
// a pinned candidate it would have selected is left out with a warning.
bool selects(Job& job, const Component& component, const model::ComponentRow* row) {
  const auto unless_pinned = [&] {
    if (!row->pinned) return true;
    job.warnings.push_back({WarningKind::PinnedSkipped, component.id,
                            fmt::format("{} is pinned and was skipped", component.name)});
    return false;
  };
  if (job.is_profile) {
    if (!row || row->status == Status::NotInstalled) return true;
    return row->status == Status::UpdateAvailable && unless_pinned();
  }
  switch (job.action) {
    case Action::Install:
    case Action::Remove:
    case Action::Reinstall: return true;
    case Action::Update:
      if (!row) return false;
      if (row->status == Status::UpdateAvailable) return unless_pinned();
      if (row->status == Status::Unknown && job.include_unknown) return unless_pinned();
      return false;
    case Action::Repair: return row && installed_in_some_version(row->status);
  }
  return false;
}

// Phase 2: the selected ids in the caller's order, each once.
Result<std::vector<std::string>> select(Job& job, std::span<const std::string> ids) {
  const PlanInput& input = job.input;
  const bool groups = job.action == Action::Install || job.action == Action::Update || job.action == Action::Reinstall;
  std::vector<std::string> selected;
  TextSet seen;
  for (const std::string& id : ids) {
    if (auto r = reject_reaper_remove(input, job.action, id); !r) return std::unexpected(r.error());
    for (std::string& candidate : groups ? expand_group(input, id) : std::vector<std::string>{id}) {
      if (auto r = reject_reaper_remove(input, job.action, candidate); !r) return std::unexpected(r.error());
      if (!seen.insert(candidate).second) continue;
      const model::ComponentRow* row = job.row(candidate);
      const Component* component = job.component(candidate);
      if (job.action == Action::Remove && row && row->status == Status::Foreign) {
        return std::unexpected(Error::unsupported(fmt::format(
            "{} is owned by another package; remove it in its own manager", component ? component->name : candidate)));
      }
      if (!component) {
        if (job.action != Action::Remove || (!row && input.old_files(candidate).empty())) {
          return std::unexpected(unknown_component(candidate));
        }
        selected.push_back(std::move(candidate));
      } else if (selects(job, *component, row)) {
        selected.push_back(std::move(candidate));
      }
    }
  }
  return selected;
}

// Phase 4: installed components that need a removed one.
std::vector<Warning> dependents_of(Job& job, const std::vector<Item>& items) {
  TextSet removed;
  for (const Item& item : items) removed.insert(item.id);
  std::vector<Warning> out;
  for (const Component& c : job.input.components) {
    const model::ComponentRow* row = job.row(c.id);
    if (removed.contains(c.id) || !row || !installed_in_some_version(row->status)) continue;
    for (const std::string& r : c.requires_) {
      if (removed.contains(r)) {
        out.push_back({WarningKind::DependentInstalled, r, fmt::format("Installed component {} depends on {}", c.id, r)});
      }
    }
  }
  return out;
}

// The action-list removals and remove_file of one path that goes.
Result<void> emit_removal(const PlanInput& input, plan::Plan& plan, const std::string& path) {
  if (auto full = checked_target(input, path); !full) return std::unexpected(full.error());
  emit_kb_remove(plan, path);
  plan.steps.emplace_back(plan::RemoveFile{path});
  return {};
}

// Phase 6 for a requested removal: its recorded files, its registry entry,
// its run-state record.
Result<void> emit_remove(Job& job, plan::Plan& plan, const std::string& id) {
  const PlanInput& input = job.input;
  std::vector<std::string> files = input.old_files(id);
  if (files.empty()) {
    if (const model::ComponentRow* row = job.row(id)) files = row->targets;
  }
  for (const std::string& path : obsolete_paths(files, {})) {
    if (auto r = emit_removal(input, plan, path); !r) return r;
  }
  const Component* component = job.component(id);
  const auto* repo = component ? std::get_if<model::ReapackIndex>(&component->source) : nullptr;
  if (repo && input.registry_writable) {
    plan.steps.emplace_back(plan::RegistryRemove{repo->name, component->category.value_or(""),
                                                 package_name(*component, repo->name)});
  } else if (repo) {
    push_warning(plan, {WarningKind::UnknownVersion, id, "ReaPack registry is not writable; registration was skipped."});
  }
  plan.steps.emplace_back(plan::StateRemove{id});
  return {};
}

// Phase 10.
std::string title_of(Job& job, const std::vector<Item>& items, const plan::Plan& plan) {
  const PlanInput& input = job.input;
  const Action action = job.action;
  const std::string_view verb = title_verb(action);
  if (action == Action::Repair && plan.steps.empty()) return "Repair: all files are intact";
  if (items.size() != 1) return fmt::format("{} {} components", verb, items.size());
  const std::string& id = items.front().id;
  const Component* component = job.component(id);
  if (id != "reaper") return fmt::format("{} {}", verb, component ? component->name : id);
  const std::string_view suffix = input.install.kind == model::InstallKind::Portable ? " (portable)" : "";
  const model::Release* release = component ? component->latest(input.allow_pre) : nullptr;
  if (!release) return fmt::format("{} REAPER{}", verb, suffix);
  return fmt::format("{} REAPER {}{}", verb, release->version.raw, suffix);
}

}  // namespace

Result<plan::Plan> build(const PlanInput& input, Action action, std::span<const std::string> ids,
                         BuildOptions options) {
  // 1.
  Job job{
      .input = input,
      .extra_ids = std::move(options.extra_ids),
      .include_unknown = options.include_unknown,
      .is_profile = options.is_profile,
      .workspace = options.workspace,
      .action = action,
  };

  // 2-3.
  auto selected = select(job, ids);
  if (!selected) return std::unexpected(selected.error());
  const TextSet requested(selected->begin(), selected->end());
  TextSet visited;
  std::vector<Item> items;
  for (const std::string& id : *selected) {
    if (auto r = job.walk(id, false, requested, items, visited); !r) return std::unexpected(r.error());
  }

  // 4.
  if (action == Action::Remove) std::ranges::move(dependents_of(job, items), std::back_inserter(job.warnings));

  // 5.
  plan::Plan plan(input.install.id, "");
  plan.warnings = std::exchange(job.warnings, {});
  Stages stages;

  // 6.
  for (const Item& item : items) {
    Result<void> made;
    if (action == Action::Remove && !item.added_as_dependency) {
      made = emit_remove(job, plan, item.id);
    } else if (const Component* component = job.component(item.id); !component) {
      made = std::unexpected(unknown_component(item.id));
    } else if (component->id == "reaper" || component->kind == model::ComponentKind::Reaper) {
      made = job.emit_reaper(plan, stages, *component);
    } else {
      made = job.emit_files(plan, stages, *component, item.added_as_dependency);
    }
    if (!made) return std::unexpected(made.error());
  }

  // 7. What obsolete_paths gives for each list against the placed targets
  // (already normalised), without copying those for every list.
  TextSet handled;
  for (const std::vector<std::string>& old : job.old_lists) {
    for (const std::string& listed : old) {
      std::string path = normalise_target(listed);
      if (path.empty() || job.placed.contains(path) || !handled.insert(path).second) continue;
      if (auto r = emit_removal(input, plan, path); !r) return std::unexpected(r.error());
    }
  }

  // 8.
  if (job.workspace && action == Action::Install) {
    layout::WorkspaceSteps workspace = layout::workspace_steps(plan, input.install.resource_dir);
    std::ranges::move(workspace.steps, std::back_inserter(plan.steps));
    std::ranges::move(workspace.warnings, std::back_inserter(plan.warnings));
  }

  // 9-11.
  for (const Item& item : items) plan.components.push_back(item.id);
  plan.title = title_of(job, items, plan);
  plan.finalize();
  return plan;
}

}  // namespace lvkw_core::planner
