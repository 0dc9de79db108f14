// The folders an installation of REAPER touches: which targets are
// protected, whether a folder can be written, the private work folder, the
// sibling of a swap and the copy of a program folder.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "core/error.hpp"

namespace lvkw_core::reaper_install {

// The target as an installation uses it: absolute, without "..", without
// control characters; "." and empty components and a trailing "/" dropped.
// Error::Unsupported "{} is not a usable REAPER program folder" otherwise.
Result<std::filesystem::path> usable_target(const std::filesystem::path& target);

// The system and personal folders an installation never swaps or fills
// without a REAPER program in them; compared as text with trailing "/"
// removed ("/" for the empty text), exactly and case-sensitively.
bool is_protected_dir(const std::filesystem::path& path, const std::optional<std::filesystem::path>& home);
bool is_protected_dir(const std::filesystem::path& path);  // with paths::home_dir()

// True only when creating a probe file in `path`, or in its nearest
// ancestor that exists, is refused with "permission denied".
bool dir_unwritable(const std::filesystem::path& path);

// A fresh folder "extract-<pid>-<time in ns, hex>" in the per-user cache
// folder, mode 0700, owned by the cache folder's owner. Work folders of
// processes that are gone (a killed install) are removed first.
Result<std::filesystem::path> private_work_dir();

// `path` with ".lvkw-old" appended to its last component.
std::filesystem::path sibling_suffixed(const std::filesystem::path& path);

// Copies what `src` holds into `dst` (created with its parents): folders and
// links to folders as folders, regular files and links to them as files with
// their permission bits, overwriting files (a link standing where a file
// goes is not followed: the copy fails); other kinds are left out. A
// folder already on the path being copied (same device and inode) is not
// entered again. `copied`, when set, is told every file written (tests stop
// the process there).
using CopiedFn = std::function<void(const std::filesystem::path& written)>;
Result<void> copy_dir_contents(const std::filesystem::path& src, const std::filesystem::path& dst,
                               const CopiedFn& copied = {});

// Copies the regular file `src` to `dst`, which must not exist yet (never
// created through a link): content and permission bits.
Result<void> copy_new_file(const std::filesystem::path& src, const std::filesystem::path& dst);

// `path` is a regular file (links followed).
bool regular_file(const std::filesystem::path& path);

}  // namespace lvkw_core::reaper_install
