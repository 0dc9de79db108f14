// Copies a world's `home/` tree into a test's temporary home: folders,
// files with their permission bits, and links as links (never followed), so
// that a world can hold read-only files, executables and dangling links.
// Files already in the target are replaced; anything but a folder, a file
// or a link in the source is an error naming it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace lvkw_test {

std::expected<void, std::string> copy_home(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace lvkw_test
