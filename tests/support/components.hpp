// Hand-made catalog components for tests of the installed state, the
// overview and the package browser.
//
//   auto c = lvkw_test::package("pkg:Idx/Cat/a.lua", lvkw_test::third_party_index(),
//                               {lvkw_test::release("1.0", {"Scripts/Idx/a.lua"})});
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.hpp"
#include "core/plan/plan.hpp"

namespace lvkw_test {

// A release whose artifacts go to `targets` (each downloaded from
// https://files.example/<target>).
lvkw_core::model::Release release(std::string_view version, const std::vector<std::string>& targets,
                                  bool pre = false);

// The two built-in indexes under the names they give themselves, and an index
// of another repository.
lvkw_core::model::ReapackIndex reateam_index();
lvkw_core::model::ReapackIndex maker_index();
lvkw_core::model::ReapackIndex third_party_index(std::string name = "Third Party");

// An index package; kind script unless told, category from a "pkg:" id's
// middle part ("pkg:Idx/Cat/x.lua" gives "Cat").
lvkw_core::model::Component package(std::string id, lvkw_core::model::SourceRef source,
                                    std::vector<lvkw_core::model::Release> releases,
                                    lvkw_core::model::ComponentKind kind = lvkw_core::model::ComponentKind::Script);

// A registry entry with files of main 0 and type 1.
lvkw_core::plan::RegSpec reg_spec(std::string remote, std::string category, std::string package,
                                  std::string version, const std::vector<std::string>& files);

// An installation with id "standard" and label "REAPER" whose resource folder
// is `resource_dir`.
lvkw_core::model::Install install_at(const std::filesystem::path& resource_dir,
                                     std::optional<std::filesystem::path> program_dir = std::nullopt);

// Writes `specs` into the ReaPack registry of `resource_dir`, creating it.
void register_entries(const std::filesystem::path& resource_dir, const std::vector<lvkw_core::plan::RegSpec>& specs);

}  // namespace lvkw_test
