// Small worlds for the commands that run plans, list journals and undo:
// a registered portable REAPER and plans of a few cheap journalled steps.
//
//   auto install = lvkw_test::registered_portable(app.tmp() / "Studio");
//   std::string id = lvkw_test::stored_plan(app.shared(), lvkw_test::ini_plan(install, "One", {"a"}), install);
//   app.call("apply_plan", {{"planId", id}, {"dryRun", false}});
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/shared.hpp"
#include "core/model.hpp"
#include "core/plan/plan.hpp"

namespace lvkw_test {

// A portable fake REAPER at `dir`, registered in the store of the current
// home; throws when the store refuses.
lvkw_core::model::Install registered_portable(const std::filesystem::path& dir);

// One ini_set step per key: reaper.ini's [lvkw] `key` set to "on".
lvkw_core::plan::Plan ini_plan(const lvkw_core::model::Install& install, std::string title,
                               const std::vector<std::string>& keys);

// Stores the finished plan as a plan command would and answers its id.
std::string stored_plan(lvkw_app::Shared& shared, lvkw_core::plan::Plan plan,
                        const lvkw_core::model::Install& install, bool new_install = false);

// The value of [lvkw] `key` in the installation's reaper.ini, "" when absent.
std::string ini_value(const lvkw_core::model::Install& install, const std::string& key);

}  // namespace lvkw_test
