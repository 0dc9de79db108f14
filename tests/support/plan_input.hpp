// A planner input for tests: owns the installation, the components, rows and
// groups a PlanInput borrows, and answers the five lookups from maps.
//
//   lvkw_test::PlanInputBuilder b(dir.path());
//   b.package("pkg:Idx/Cat/a.lua", lvkw_test::third_party_index("Idx"), {lvkw_test::release("1.0", {"Scripts/a.lua"})});
//   b.row("pkg:Idx/Cat/a.lua", Status::UpToDate, "1.0");
//   PlanInput input = b.input();
//
// The builder must outlive every input it made and must not change between
// making an input and using it (the spans point into its vectors).
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/planner/planner.hpp"

namespace lvkw_test {

class PlanInputBuilder {
 public:
  // An installation "standard" whose resource folder is `resource_dir`.
  explicit PlanInputBuilder(const std::filesystem::path& resource_dir);
  PlanInputBuilder(const PlanInputBuilder&) = delete;
  PlanInputBuilder& operator=(const PlanInputBuilder&) = delete;

  lvkw_core::model::Install install;
  std::vector<lvkw_core::model::Component> components;
  std::vector<lvkw_core::model::ComponentRow> rows;
  std::vector<lvkw_core::sources::reapack_index::ProductGroup> groups;
  std::vector<std::string> replace_foreign;
  std::vector<std::string> skip_requires;
  std::string maker_remote;
  bool allow_pre = false;
  bool registry_writable = true;

  // Lookup answers. file_hashes is keyed by the target below the resource
  // folder; the others by component id (and path).
  std::map<std::string, std::vector<std::string>> old_files;
  std::map<std::string, std::string> file_hashes;
  std::map<std::pair<std::string, std::string>, std::int64_t> old_masks;
  std::map<std::pair<std::string, std::string>, std::string> recorded_hashes;
  std::map<std::string, lvkw_core::catalog::RegKey> owners;

  // Every path file_hash was asked about, in call order.
  mutable std::vector<std::filesystem::path> hashed_paths;

  // Adds a component made by lvkw_test::package; the reference lasts until
  // the next component is added.
  lvkw_core::model::Component& package(std::string id, lvkw_core::model::SourceRef source,
                                       std::vector<lvkw_core::model::Release> releases,
                                       lvkw_core::model::ComponentKind kind = lvkw_core::model::ComponentKind::Script);

  // Adds a row; `installed` is the version text as shown ("?" when unknown).
  lvkw_core::model::ComponentRow& row(std::string id, lvkw_core::model::Status status,
                                      std::optional<std::string> installed = std::nullopt);

  // The input over the builder's current contents.
  lvkw_core::planner::PlanInput input() const;
};

// "kind component: message" for each warning ("-" for no component).
std::vector<std::string> warning_lines(const std::vector<lvkw_core::plan::Warning>& warnings);

// The op of each step, in order.
std::vector<std::string> step_ops(const lvkw_core::plan::Plan& plan);

}  // namespace lvkw_test

namespace lvkw_core::plan {
// Readable failure output for step lists.
void PrintTo(const Step& step, std::ostream* os);
}  // namespace lvkw_core::plan
