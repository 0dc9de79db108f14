/*
 * Ties a recorded download to the build on offer, and drops the record on request. Both functions
 * get the file only through selfupdate::pending_file, so a path it rejects is neither verified nor
 * deleted.
 */
#include "app/commands/pending_record.hpp"

#include <system_error>

#include "core/selfupdate/apply.hpp"
#include "core/util/text_case.hpp"

namespace lvkw_app {

namespace fs = std::filesystem;
namespace selfupdate = lvkw_core::selfupdate;

std::optional<fs::path> matching_pending(const selfupdate::Pending& pending, const selfupdate::UpdateInfo& info,
                                         const lvkw_core::Result<fs::path>& dir) {
  if (!dir || !info.file) return std::nullopt;
  auto file = selfupdate::pending_file(pending, *dir);
  if (!file) return std::nullopt;
  if (!lvkw_core::util::text_case::iequals_ascii(pending.sha256, info.file->sha256)) return std::nullopt;
  if (pending.version != info.latest) return std::nullopt;
  // Comes last because it has to read the file's bytes; the comparisons above rule out other
  // builds cheaply.
  if (!selfupdate::verify_file(*file, info.file->sha256)) return std::nullopt;
  return file;
}

void discard_pending(selfupdate::UpdateState& state, const lvkw_core::Result<fs::path>& dir) {
  if (!state.pending) return;
  if (dir) {
    if (auto file = selfupdate::pending_file(*state.pending, *dir)) {
      std::error_code ignored;
      fs::remove(*file, ignored);
    }
  }
  // Changes only the state passed in; saving it is left to the caller.
  state.pending.reset();
}

}  // namespace lvkw_app
