// The extract step: unpacks a staged ZIP or tar.xz archive into a folder of
// the stage, with every entry's path checked and the unpacked data capped.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/exec/step.hpp"
#include "core/model.hpp"

namespace lvkw_core::exec {

// Unpacked bytes one archive may produce.
inline constexpr std::uint64_t kMaxArchiveBytes = 1073741824;

// Unpacks `archive` into the existing folder `dest`, the reader chosen by the
// lower-cased end of the archive path: ".zip" and ".reaperthemezip" ZIP,
// ".tar.xz" tar inside xz; any other Unsupported "archive type: {name}".
// Refused entries: Other "unsafe zip entry: {name}" (a NUL, a root, "..",
// a name safe_join refuses, a path through a symbolic link below `dest`) and
// "unsafe tar entry: {rel}". More than `limit` unpacked bytes: Unsupported
// "archive too large" (a ZIP is refused before anything is written when its
// declared sizes exceed it). What was unpacked before a failure stays.
Result<void> extract_with_limit(const std::filesystem::path& archive, const std::filesystem::path& dest,
                                std::uint64_t limit = kMaxArchiveBytes);

// Creates the destination folder inside the stage and unpacks into it.
Result<plan::UndoInfo> apply_extract(const plan::Extract& step, const std::filesystem::path& stage_dir);

}  // namespace lvkw_core::exec
