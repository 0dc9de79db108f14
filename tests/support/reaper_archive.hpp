// REAPER's Linux archive and installed program folders for tests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/tar_xz.hpp"

namespace lvkw_test {

// The folder inside the archive that holds the program.
inline constexpr std::string_view kReaperRoot = "reaper_linux_x86_64/REAPER/";

// REAPER's archive at `file`: the program "new reaper" (0755), a library
// bigger than 512 bytes and an install-reaper.sh that records its arguments
// in $HOME/desktop.log; `extra` entries are named below the program folder.
std::filesystem::path reaper_archive(const std::filesystem::path& file, std::vector<TarEntry> extra = {});

// An installed REAPER in `dir`: the program "old reaper" (0750), settings
// and a plugin the new version does not have.
std::filesystem::path old_reaper(const std::filesystem::path& dir);

}  // namespace lvkw_test
