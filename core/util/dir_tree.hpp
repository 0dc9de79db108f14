// Listing and removing folders from descriptors only, so that a symbolic
// link met anywhere is seen as a link: listed or removed itself, never
// followed.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace lvkw_core::util {

// The names in the folder open as `dir_fd`, without "." and "..", in the
// order the system lists them; or the errno value of the failure. The
// listing reads through a descriptor of its own: `dir_fd` stays usable.
std::expected<std::vector<std::string>, int> names_at(int dir_fd);

// Removes the entry `name` of the folder open as `dir_fd` and, when it is a
// folder, everything inside it first. Every entry is looked up relative to
// its folder's descriptor without following links (fstatat, openat with
// O_NOFOLLOW, unlinkat), so a link swapped in during the removal makes it
// fail rather than reach outside. A missing entry counts as removed. The
// first failure ends the removal with Io naming the entry below `shown`
// (the path `dir_fd` was opened as); what was not reached stays.
Result<void> remove_tree_at(int dir_fd, const std::string& name, const std::filesystem::path& shown);

}  // namespace lvkw_core::util
