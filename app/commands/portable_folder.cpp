/*
 * Tests a folder against the system trees, the home folder, the manager's data folder and the
 * registered installations, in that order, and returns the sentence for the first match. Both
 * sides are resolved and split into components before they are compared. Messages that name the
 * folder show it as the user gave it, not as resolved.
 */
#include "app/commands/portable_folder.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "core/paths.hpp"

namespace lvkw_app {
namespace {

namespace fs = std::filesystem;
namespace paths = lvkw_core::paths;
using Components = std::vector<fs::path>;

// The system's own trees: nothing of the user's is planned in there.
constexpr std::array<std::string_view, 14> kSystemTrees = {"/bin",  "/boot", "/dev", "/etc",  "/lib", "/lib32", "/lib64",
                                                           "/libx32", "/proc", "/run", "/sbin", "/sys", "/usr",  "/var"};

// The folder as the system will find it: the part that exists with its links
// resolved, the rest (not made yet, so no links) taken as written.
Components resolved(const fs::path& dir) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(dir, ec);
  // When resolving fails, for instance on a loop of links, the path is compared as written.
  return paths::plain_components(ec ? dir : out);
}

bool inside_or_equal(const Components& path, const Components& base) {
  // Whole components are compared, not characters: /usr/local is inside /usr, /usr2 is not. An
  // empty base would be a prefix of every path, so it is ruled out first.
  return !base.empty() && base.size() <= path.size() && std::equal(base.begin(), base.end(), path.begin());
}

std::string shown(const fs::path& dir) { return lvkw_core::model::path_text(dir); }

}  // namespace

std::optional<std::string> portable_dir_refusal(const fs::path& dir, const GuardedFolders& guarded) {
  const Components path = resolved(dir);
  // The root is a component too: "/" has one, "/data" two, and both are refused; "/data/reaper"
  // has three and goes on to the trees.
  const bool system = path.size() <= 2 || std::ranges::any_of(kSystemTrees, [&](std::string_view tree) {
                        // The trees are resolved as well, so where /bin links to /usr/bin both
                        // sides are compared in their /usr/bin form.
                        return inside_or_equal(path, resolved(fs::path(tree)));
                      });
  if (system) {
    return fmt::format("{} is a system folder; choose a folder of your own for a portable installation", shown(dir));
  }
  // Only equality counts here, so a folder inside home passes.
  if (guarded.home && path == resolved(*guarded.home)) {
    return std::string(
        "a portable installation cannot take your whole home folder; choose or make a folder inside it");
  }
  if (guarded.data_dir && inside_or_equal(path, resolved(*guarded.data_dir))) {
    return fmt::format("{} holds this manager's own data; choose another folder for a portable installation",
                       shown(dir));
  }
  for (const auto& install : guarded.installs) {
    std::vector<fs::path> folders = {install.resource_dir};
    if (install.program_dir) folders.push_back(*install.program_dir);
    for (const fs::path& folder : folders) {
      if (inside_or_equal(path, resolved(folder))) {
        return fmt::format("{} belongs to the installation \"{}\"; choose another folder for a portable installation",
                           shown(dir), install.label);
      }
    }
  }
  return std::nullopt;
}

}  // namespace lvkw_app
