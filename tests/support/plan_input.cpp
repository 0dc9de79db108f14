#include "tests/support/plan_input.hpp"

#include <fmt/format.h>

#include "tests/support/components.hpp"

namespace lvkw_test {
using namespace lvkw_core;

PlanInputBuilder::PlanInputBuilder(const std::filesystem::path& resource_dir) : install(install_at(resource_dir)) {}

model::Component& PlanInputBuilder::package(std::string id, model::SourceRef source,
                                            std::vector<model::Release> releases, model::ComponentKind kind) {
  components.push_back(lvkw_test::package(std::move(id), std::move(source), std::move(releases), kind));
  return components.back();
}

model::ComponentRow& PlanInputBuilder::row(std::string id, model::Status status, std::optional<std::string> installed) {
  model::ComponentRow r;
  r.id = std::move(id);
  r.name = r.id;
  r.status = status;
  r.installed = std::move(installed);
  rows.push_back(std::move(r));
  return rows.back();
}

planner::PlanInput PlanInputBuilder::input() const {
  const std::filesystem::path resource_dir = install.resource_dir;
  return planner::PlanInput{
      .replace_foreign = replace_foreign,
      .skip_requires = skip_requires,
      .install = install,
      .components = components,
      .rows = rows,
      .groups = groups,
      .maker_remote = maker_remote,
      .old_files =
          [this](std::string_view id) {
            const auto it = old_files.find(std::string(id));
            return it == old_files.end() ? std::vector<std::string>{} : it->second;
          },
      .file_hash =
          [this, resource_dir](const std::filesystem::path& file) -> std::optional<std::string> {
            hashed_paths.push_back(file);
            const auto it = file_hashes.find(file.lexically_relative(resource_dir).generic_string());
            if (it == file_hashes.end()) return std::nullopt;
            return it->second;
          },
      .old_mask =
          [this](std::string_view id, std::string_view script) -> std::int64_t {
            const auto it = old_masks.find({std::string(id), std::string(script)});
            return it == old_masks.end() ? 0 : it->second;
          },
      .recorded_hash =
          [this](std::string_view id, std::string_view path) -> std::optional<std::string> {
            const auto it = recorded_hashes.find({std::string(id), std::string(path)});
            if (it == recorded_hashes.end()) return std::nullopt;
            return it->second;
          },
      .owner_of =
          [this](std::string_view id) -> std::optional<catalog::RegKey> {
            const auto it = owners.find(std::string(id));
            if (it == owners.end()) return std::nullopt;
            return it->second;
          },
      .allow_pre = allow_pre,
      .registry_writable = registry_writable,
  };
}

}  // namespace lvkw_test

namespace lvkw_test {

std::vector<std::string> warning_lines(const std::vector<lvkw_core::plan::Warning>& warnings) {
  std::vector<std::string> out;
  for (const lvkw_core::plan::Warning& w : warnings) {
    out.push_back(fmt::format("{} {}: {}", lvkw_core::util::json::enum_text(w.kind), w.component_id.value_or("-"), w.message));
  }
  return out;
}

std::vector<std::string> step_ops(const lvkw_core::plan::Plan& plan) {
  std::vector<std::string> out;
  for (const lvkw_core::plan::Step& s : plan.steps) out.emplace_back(s.op());
  return out;
}

}  // namespace lvkw_test

namespace lvkw_core::plan {
void PrintTo(const Step& step, std::ostream* os) { *os << util::json::compact(to_json(step)); }
}  // namespace lvkw_core::plan
