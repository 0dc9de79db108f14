/*
 * Turns a catalog and one installation into the rows and figures the interface shows. A single
 * loaded context supplies the registry versions, which decide whether a repository package gets a
 * row, and then the installed state behind each row. REAPER's row is kept apart from the others,
 * so the counting helpers take it as a separate argument. The counts come before the installation
 * view, which carries the number of updates, and both rows and counts are finished before anything
 * is moved into the result.
 */
#include "core/catalog/overview.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "core/catalog/catalog.hpp"
#include "core/detect/running.hpp"

namespace lvkw_core::catalog {
namespace {

using model::ComponentRow;
using model::Status;

bool is_pinned(const std::vector<std::string>& pins, const std::string& id) {
  return std::find(pins.begin(), pins.end(), id) != pins.end();
}

model::Counts count_rows(const ComponentRow& reaper, const std::vector<ComponentRow>& rows) {
  model::Counts c;
  auto add = [&c](const ComponentRow& row) {
    switch (row.status) {
      case Status::UpToDate: ++c.up_to_date; break;
      case Status::UpdateAvailable:
        // A pinned row with an update still enters the total but no update count, so the separate
        // counts need not add up to the total. Foreign and NewerThanOnline rows likewise count
        // only there.
        if (!row.pinned) ++c.updates;
        break;
      case Status::NotInstalled: ++c.not_installed; break;
      case Status::Unknown: ++c.unknown; break;
      default: break;
    }
    if (row.status != Status::Unsupported) ++c.total;
  };
  add(reaper);
  for (const auto& row : rows) add(row);
  return c;
}

// Of the rows that concern the installation (installed in some way, or an
// essential one missing), the share that is current with all its files.
std::uint32_t health(const ComponentRow& reaper, const std::vector<ComponentRow>& rows) {
  std::uint64_t due = 0;
  std::uint64_t healthy = 0;
  auto add = [&](const ComponentRow& row) {
    switch (row.status) {
      case Status::UpToDate:
      case Status::NewerThanOnline:
        ++due;
        if (!row.missing_files) ++healthy;
        break;
      // These are due but never healthy. Pinning makes no difference here: a pinned row with an
      // update lowers the figure although count_rows leaves it out of the updates.
      case Status::UpdateAvailable:
      case Status::Unknown:
      case Status::Foreign: ++due; break;
      case Status::NotInstalled:
        if (row.essential) ++due;
        break;
      case Status::Unsupported: break;
    }
  };
  add(reaper);
  for (const auto& row : rows) add(row);
  // With nothing due there is nothing to fault, and the division below would be by zero.
  if (due == 0) return 100;
  // Integer division rounds down: 2 healthy of 3 due gives 66, and 100 appears only when every due
  // row is healthy.
  return static_cast<std::uint32_t>(100 * healthy / due);
}

}  // namespace

model::Component placeholder_reaper() {
  model::Component c;
  c.id = "reaper";
  c.name = "REAPER";
  c.kind = model::ComponentKind::Reaper;
  c.homepage = std::string(kReaperHomepage);
  c.source = model::ReaperPage{};
  return c;
}

model::Overview overview(const Catalog& catalog, const Install& install, const std::vector<std::string>& pins,
                         bool allow_pre) {
  // One read of the registry serves both the versions and the context.
  InstallCtx ctx = InstallCtx::load(install);
  const auto versions = registry_versions(ctx.entries());

  std::optional<ComponentRow> reaper;
  std::vector<ComponentRow> rows;
  for (const model::Component& component : catalog.components) {
    // Packages of other repositories concern this installation only once
    // its ReaPack has them registered.
    if (is_third_party(component)) {
      const auto key = registry_key(catalog, component);
      if (!key || !versions.contains(*key)) continue;
    }
    auto state = installed_info_ctx(catalog, install, component, ctx);
    ComponentRow row = make_row(catalog.groups, component, state.installed, state.owner, state.missing_files,
                                is_pinned(pins, component.id), allow_pre);
    // Keeping this row out of the list stops count_rows and health from counting it twice.
    if (component.id == "reaper") {
      reaper = std::move(row);
    } else {
      rows.push_back(std::move(row));
    }
  }
  if (!reaper) {
    reaper = make_row(catalog.groups, placeholder_reaper(), std::nullopt, std::nullopt, false,
                      is_pinned(pins, "reaper"), allow_pre);
  }

  model::Overview out;
  out.counts = count_rows(*reaper, rows);
  out.health = health(*reaper, rows);
  out.install = install_view(install, out.counts.updates);
  // An installed value of "?" is not passed on as a version. This must read the row before it is
  // moved out below.
  if (reaper->installed && *reaper->installed != "?") out.install.reaper_version = reaper->installed;
  out.reaper = std::move(*reaper);
  out.components = std::move(rows);
  out.sources = catalog.sources;
  return out;
}

model::InstallView install_view(const Install& install, std::uint64_t updates) {
  model::InstallView v;
  v.id = install.id;
  v.label = install.label;
  v.kind = install.kind;
  v.platform = install.platform;
  if (install.program_dir) v.program_dir = model::path_text(*install.program_dir);
  v.resource_dir = model::path_text(install.resource_dir);
  v.missing = install_missing(install);
  // Without a program folder the run state is not queried and the installation shows as not
  // running.
  v.running = install.program_dir && detect::reaper_running_recent(*install.program_dir).found;
  v.updates = updates;
  return v;
}

bool install_missing(const Install& install) {
  struct stat st {};
  // stat follows symbolic links, so a dangling link counts as missing, while any existing entry,
  // even a plain file, does not.
  return ::stat(install.resource_dir.c_str(), &st) != 0;
}

}  // namespace lvkw_core::catalog
