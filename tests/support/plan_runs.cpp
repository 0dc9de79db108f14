#include "tests/support/plan_runs.hpp"

#include <stdexcept>
#include <utility>

#include "app/plans/plan_store.hpp"
#include "core/manager/store.hpp"
#include "core/util/ini_text.hpp"
#include "tests/support/fake_reaper.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_test {

namespace plan = lvkw_core::plan;
using lvkw_core::model::Install;

Install registered_portable(const std::filesystem::path& dir) {
  const auto reaper = make_fake_reaper(dir, {.portable = true});
  auto store = lvkw_core::manager::Store::open_default();
  if (!store) throw std::runtime_error(store.error().message());
  auto added = store->add_install(reaper.program_dir, std::nullopt);
  if (!added) throw std::runtime_error(added.error().message());
  return *added;
}

plan::Plan ini_plan(const Install& install, std::string title, const std::vector<std::string>& keys) {
  plan::Plan p(install.id, std::move(title));
  for (const std::string& key : keys) p.steps.push_back(plan::IniSet{"reaper.ini", "lvkw", key, "on"});
  p.finalize();
  return p;
}

std::string stored_plan(lvkw_app::Shared& shared, plan::Plan p, const Install& install, bool new_install) {
  return lvkw_app::remember(shared, std::move(p), install, new_install).at("id").get<std::string>();
}

std::string ini_value(const Install& install, const std::string& key) {
  return lvkw_core::util::ini_text::ini_get(read_file(install.resource_dir / "reaper.ini"), "lvkw", key).value_or("");
}

}  // namespace lvkw_test
