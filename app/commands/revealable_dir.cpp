/*
 * Containment is a prefix test on path components: the target is split once, then compared with
 * each managed folder until one matches.
 */
#include "app/commands/revealable_dir.hpp"

#include <algorithm>

#include "core/manager/store.hpp"
#include "core/paths.hpp"

namespace lvkw_app {

namespace fs = std::filesystem;
namespace paths = lvkw_core::paths;

bool revealable_dir(const fs::path& canonical_path, const std::vector<fs::path>& managed) {
  const auto target = paths::plain_components(canonical_path);
  return std::ranges::any_of(managed, [&](const fs::path& folder) {
    const auto base = paths::plain_components(lvkw_core::manager::canonical(folder));
    // An empty folder text would contain everything.
    if (base.empty() || base.size() > target.size()) return false;
    // The size test above keeps this three-iterator form from reading past the end of target.
    return std::equal(base.begin(), base.end(), target.begin());
  });
}

}  // namespace lvkw_app
