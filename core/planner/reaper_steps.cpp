// REAPER's own steps. The program folder is snapshotted before the installer
// runs wherever undo can roll it back: everywhere but a standard Windows
// installation, whose installer this system cannot reverse.
#include <algorithm>

#include <fmt/format.h>

#include "core/paths.hpp"
#include "core/planner/planner.hpp"
#include "core/util/text_case.hpp"

namespace lvkw_core::planner {

namespace {

constexpr std::string_view kNoLinuxChecksum =
    "REAPER's published SHA-256 for the Linux package could not be read (hash page empty, blocked or changed). "
    "Not installing without a checksum. Check your connection or proxy and try again.";

// A folder below Program Files, however its separators and letters are written.
bool below_program_files(std::string_view dir) {
  std::string text = util::text_case::ascii_lower(dir);
  std::ranges::replace(text, '/', '\\');
  return text.find("\\program files") != std::string::npos;
}

}  // namespace

Result<void> Job::emit_reaper(plan::Plan& plan, Stages& stages, const model::Component& component) {
  const model::Install& install = input.install;
  const model::Release* release = component.latest(input.allow_pre);
  const model::Artifact* file = nullptr;
  if (release) {
    const auto it = std::ranges::find_if(release->artifacts, [](const model::Artifact& a) { return !a.url.empty(); });
    if (it != release->artifacts.end()) file = &*it;
  }
  if (!file) {
    return std::unexpected(Error::unsupported(fmt::format("no release for {}", component.id)));
  }
  const std::optional<std::string> sha = nonempty_sha(file->sha256);
  if (model::is_linux(install.platform) && !sha) return std::unexpected(Error::unsupported(std::string(kNoLinuxChecksum)));

  const std::string stage = stages.name(file->url);
  plan.steps.emplace_back(plan::Download{file->url, sha, stage, std::nullopt});

  const std::filesystem::path dir = install.program_dir.value_or(paths::default_program_dir(install.platform));
  const std::string dir_text = model::path_text(dir);
  const bool windows = model::is_windows(install.platform);
  const bool portable = install.kind == model::InstallKind::Portable;
  std::error_code ec;
  if ((!windows || portable) && std::filesystem::is_directory(dir, ec)) {
    plan.steps.emplace_back(plan::BackupProgramDir{dir_text});
  }
  plan.steps.emplace_back(plan::RunReaperInstaller{stage, portable, dir_text, !windows || portable});
  if (windows && !portable && below_program_files(dir_text)) {
    push_warning(plan, {plan::WarningKind::NeedsElevation, "reaper",
                        "Installing REAPER into Program Files needs administrator approval."});
  }
  plan.steps.emplace_back(plan::StateRecord{component.id, release->version.raw, {}});
  return {};
}

}  // namespace lvkw_core::planner
