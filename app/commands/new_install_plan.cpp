/*
 * Works out the plan for an installation that is not registered yet. The arguments first become an
 * Install record with its folders and label, and a portable one must also pass
 * portable_dir_refusal. The planner then runs over the shared catalog, its plan gives the record
 * an id, and both go to the plan store together. The folder checks come first, so a refused folder
 * never causes the catalog to be fetched.
 */
#include "app/commands/new_install_plan.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/catalog_gate.hpp"
#include "app/commands/install_commands.hpp"
#include "app/commands/portable_folder.hpp"
#include "app/plans/build_plan.hpp"
#include "app/plans/lookups.hpp"
#include "app/plans/plan_store.hpp"
#include "core/manager/settings.hpp"
#include "core/planner/planner.hpp"
#include "core/util/unique_fd.hpp"

namespace lvkw_app {
namespace {

namespace fs = std::filesystem;
namespace model = lvkw_core::model;
namespace paths = lvkw_core::paths;
using lvkw_core::catalog::Catalog;
using lvkw_core::util::json::Json;

// Whether a file can be made in `dir`; the probe is removed again.
bool can_write_in(const fs::path& dir) {
  // The process id in the name keeps two running instances from using the same probe file.
  const fs::path probe = dir / fmt::format(".lvkw-write-probe-{}", ::getpid());
  // Creating a file asks the system itself, so a read-only mount counts as well as the permission
  // bits. A folder that does not exist fails too.
  const lvkw_core::util::UniqueFd fd(::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return false;
  ::unlink(probe.c_str());
  return true;
}

// The folders a portable installation stays out of.
GuardedFolders guarded_folders(const Context& ctx) {
  // A data folder or store that cannot be had leaves its field empty, and portable_dir_refusal
  // then has nothing to compare for it.
  GuardedFolders out;
  out.home = paths::home_dir(ctx.services.env);
  if (auto data = paths::project_dir(false, ctx.services.env)) out.data_dir = std::move(*data);
  if (auto store = open_store()) out.installs = store->installs();
  return out;
}

}  // namespace

fs::path default_install_dir(model::Platform platform, const paths::EnvSource& env) {
  fs::path dir = paths::default_program_dir(platform, env);
  if (!model::is_macos(platform) || can_write_in(dir)) return dir;
  // With HOME set to /Users/me, a default folder that fails the probe gives
  // /Users/me/Applications. Without HOME the default folder is returned all the same.
  if (auto home = env.var("HOME")) return fs::path(*home) / "Applications";
  return dir;
}

ApiResult<Json> new_install_plan(Context& ctx, const Args& args) {
  // The platform is fixed, so default_install_dir returns its default here without probing.
  constexpr model::Platform platform = model::Platform::LinuxX86_64;
  const auto kind = args.get<model::InstallKind>("kind");
  const std::string* dir = args.get_if<std::string>("dir");
  const fs::path program_dir = dir ? fs::path(*dir) : default_install_dir(platform, ctx.services.env);
  // A relative folder would put REAPER wherever our working folder happens
  // to be.
  if (!program_dir.is_absolute()) {
    return std::unexpected(ApiError{ApiCode::Unsupported, std::string(kRelativeFolderText)});
  }

  model::Install install;
  install.kind = kind;
  install.platform = platform;
  install.program_dir = program_dir;
  if (kind == model::InstallKind::Standard) {
    auto resource_dir = paths::default_resource_dir(platform, ctx.services.env);
    if (!resource_dir) return std::unexpected(ApiError::not_found("resource folder"));
    install.resource_dir = std::move(*resource_dir);
    install.label = "REAPER";
  } else {
    // Only a portable installation is tested, because its settings go into the program folder
    // itself; a standard one keeps them in the platform's resource folder.
    if (auto refusal = portable_dir_refusal(program_dir, guarded_folders(ctx))) {
      return std::unexpected(ApiError{ApiCode::Unsupported, std::move(*refusal)});
    }
    install.resource_dir = program_dir;
    install.label = "REAPER (portable)";
  }

  const bool* workspace_arg = args.get_if<bool>("workspace");
  const bool workspace = workspace_arg && *workspace_arg;
  // The closure gets a copy of install, since the record is still needed afterwards for its id and
  // for remember.
  auto plan = flatten(with_catalog(
      ctx, [install, components = args.get<std::vector<std::string>>("components"), theme = args.get<bool>("theme"),
            workspace](const Catalog& catalog) -> ApiResult<lvkw_core::plan::Plan> {
        // The store is opened only for the setting that decides whether prereleases may be
        // planned.
        auto store = open_store();
        if (!store) return std::unexpected(std::move(store.error()));
        // program_dir was set above for both kinds, so it can be dereferenced here.
        lvkw_core::planner::NewInstall request{
            .components = catalog.components,
            .groups = catalog.groups,
            .allow_pre = lvkw_core::manager::allows_prereleases(store->settings()),
            .platform = install.platform,
            .kind = install.kind,
            .program_dir = *install.program_dir,
            .resource_dir = install.resource_dir,
            .ids = expand_ids(catalog.components, components),
            .theme_ids = theme ? maker_theme_ids(catalog.components) : std::vector<std::string>{},
            .workspace = workspace,
        };
        auto planned = lvkw_core::planner::plan_new_install(request);
        if (!planned) return std::unexpected(ApiError::from(planned.error()));
        return std::move(*planned);
      }));
  if (!plan) return std::unexpected(std::move(plan.error()));
  // The id the installation is registered under after the run: the plan's,
  // which names the folder in its canonical form.
  install.id = plan->install_id;
  // The last argument is true here, while plan_over passes false for installations that are
  // already registered.
  return remember(ctx.state, std::move(*plan), std::move(install), true);
}

}  // namespace lvkw_app
