// The four ways the command layer asks for a plan. Each only prepares the
// arguments of build and passes its result on unchanged.
#include <algorithm>

#include "core/detect/detect.hpp"
#include "core/layout.hpp"
#include "core/planner/planner.hpp"

namespace lvkw_core::planner {

namespace {

// One of the maker's two workspace scripts, by display name or by the file
// name that ends its id (the catalog gives packages display names).
bool workspace_script(const model::Component& c) {
  if (!c.lumivester) return false;
  const std::string_view file = layout::last_segment(c.id);
  for (std::string_view script : {layout::kGlyphsmithScript, layout::kPulsewrightScript}) {
    if (c.name == script || file == script) return true;
  }
  return false;
}

}  // namespace

Result<plan::Plan> plan_action(const PlanInput& input, Action action, std::span<const std::string> ids) {
  return build(input, action, ids);
}

Result<plan::Plan> plan_profile(const PlanInput& input, std::span<const std::string> ids) {
  return build(input, Action::Install, ids, {.is_profile = true});
}

Result<plan::Plan> plan_update_all(const PlanInput& input, bool include_unknown) {
  std::vector<std::string> ids;
  for (const model::ComponentRow& row : input.rows) {
    if (row.status == model::Status::UpdateAvailable || (include_unknown && row.status == model::Status::Unknown)) {
      ids.push_back(row.id);
    }
  }
  return build(input, Action::Update, ids, {.include_unknown = include_unknown});
}

Result<plan::Plan> plan_new_install(const NewInstall& request) {
  // 1-2.
  const model::Install install{
      .id = request.kind == model::InstallKind::Standard ? "standard" : detect::folder_install_id(request.program_dir),
      .label = "REAPER",
      .kind = request.kind,
      .platform = request.platform,
      .program_dir = request.program_dir,
      .resource_dir = request.resource_dir,
  };

  // 3.
  std::string maker_remote;
  for (const model::Component& c : request.components) {
    const auto* repo = std::get_if<model::ReapackIndex>(&c.source);
    if (c.lumivester && repo) {
      maker_remote = repo->name;
      break;
    }
  }

  // 4-5.
  std::vector<std::string> ids{"reaper"};
  for (const std::string& id : request.ids) push_unique(ids, id);
  for (const std::string& id : request.theme_ids) push_unique(ids, id);
  const bool workspace = request.workspace && !request.theme_ids.empty();
  if (workspace) {
    for (const model::Component& c : request.components) {
      if (workspace_script(c)) push_unique(ids, c.id);
    }
  }

  // 6-7. Nothing is installed yet, so every lookup answers nothing.
  const PlanInput input{
      .install = install,
      .components = request.components,
      .groups = request.groups,
      .maker_remote = maker_remote,
      .allow_pre = request.allow_pre,
      .registry_writable = true,
  };
  return build(input, Action::Install, ids,
               {.extra_ids = TextSet(request.theme_ids.begin(), request.theme_ids.end()), .workspace = workspace});
}

}  // namespace lvkw_core::planner
