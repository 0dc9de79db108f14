// The folders a portable installation must not be planned into: applying the
// plan copies REAPER there and writes its settings beside it, over data the
// user did not mean to touch. Any other folder the user picks stays allowed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/model.hpp"

namespace lvkw_app {

// What the refusal compares against; none where there is no such folder.
struct GuardedFolders {
  std::optional<std::filesystem::path> home;
  std::optional<std::filesystem::path> data_dir;  // the manager's own data folder
  std::vector<lvkw_core::model::Install> installs;  // the registered ones
};

// Why `dir` (absolute) cannot take a portable installation, as a sentence
// for the user, or none. Refused: the root and every folder directly below
// it, anything inside the system's own trees (/usr, /etc, /var, ...), the
// bare home folder, the data folder or anything inside it, and the program
// or resource folder of a registered installation or anything inside one.
// Folders are compared as they resolve (links followed, ".." after a missing
// folder taken as the system will take it once the folder is made).
std::optional<std::string> portable_dir_refusal(const std::filesystem::path& dir, const GuardedFolders& guarded);

}  // namespace lvkw_app
