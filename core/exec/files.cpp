/*
 * Replaces files whole through a numbered temporary beside the target, clears temporaries left
 * behind, and creates folders with failures turned into Io errors.
 */
#include "core/exec/files.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "core/util/atomic_file.hpp"
#include "core/util/child.hpp"

namespace lvkw_core::exec {
namespace fs = std::filesystem;

fs::path temp_name(const fs::path& path, std::uint64_t n) { return util::writer_temp(path.native() + ".lvkw-tmp", n); }

// The suffix must stay the same as in temp_name, or leftovers would no longer be found.
void remove_dead_temporaries(const fs::path& path) { util::remove_dead_temps(path.native() + ".lvkw-tmp"); }

Result<void> write_atomic(const fs::path& path, std::string_view bytes, const WriteOptions& options) {
  // A bare file name has an empty parent, which create_directories would report as an error, so
  // that case skips it.
  const fs::path parent = path.parent_path();
  if (!parent.empty()) {
    if (auto made = mkdirs(parent); !made) return made;
  }
  const std::uint64_t n = TMP_SEQ.fetch_add(1);
  return util::write_atomic(path, bytes,
                            {.temp = temp_name(path, n),
                             .mode = 0666,
                             .keep_mode = true,
                             .exact_mode = options.mode,
                             .sync = options.sync});
}

Result<void> mkdirs(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return std::unexpected(Error::io(path, ec));
  return {};
}

}  // namespace lvkw_core::exec
