// Putting a downloaded build in place, by the strategy of the running kind:
// replaceFile swaps the running file and relaunches it, openFile hands the
// file to the desktop, runInstaller is refused (Windows only).
//
// No child is ever waited on without bound: the relaunch shell is not our
// child at all (double fork), and an opener still running after the watch
// is reaped by a thread of its own.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

#include "core/error.hpp"
#include "core/selfupdate/kind.hpp"

namespace lvkw_core::selfupdate {

// Success when the file's SHA-256 equals `sha256` (either case).
Result<void> verify_file(const std::filesystem::path& path, std::string_view sha256);

// How long openFile watches the opener before leaving it to run.
struct OpenerWatch {
  int rounds = 40;
  std::chrono::milliseconds interval{100};
};

// `target` is the file current_kind named, `file` the downloaded build. With
// replaceFile the caller must end the program at once after success.
Result<void> apply(InstallKind kind, const std::filesystem::path& target, const std::filesystem::path& file);
Result<void> apply(InstallKind kind, const std::filesystem::path& target, const std::filesystem::path& file,
                   const OpenerWatch& watch);

// Removes target + ".old" when it is a regular file; ignores every failure.
void cleanup_old(const std::filesystem::path& target);

}  // namespace lvkw_core::selfupdate
