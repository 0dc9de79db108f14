#include "core/exec.hpp"

#include <utility>

#include "core/store_file.hpp"

namespace lvkw_core::exec {
namespace fs = std::filesystem;

fs::path state_path(const fs::path& resource_dir) {
  return resource_dir / kAppDirName / kStateFileName;
}

RunState load_state(const model::Install& install) {
  RunState out;
  // The reader never blocks on a FIFO and gives no bytes for a folder or a
  // read error; all of those read as "nothing recorded".
  const auto raw = manager::store_file::read(state_path(install.resource_dir));
  if (!raw.bytes) return out;
  auto parsed = util::json::parse(*raw.bytes);
  if (!parsed || !parsed->is_object()) return out;
  for (auto it = parsed->begin(); it != parsed->end(); ++it) {
    out.insert_or_assign(it.key(), std::move(it.value()));
  }
  return out;
}

}  // namespace lvkw_core::exec
