// Installing or updating REAPER in one program folder from its Linux archive:
// the target is checked, the archive unpacked into a private work folder and
// the program folder copied into place, directly (into the folder, or by
// swapping folders) or, where the user may not write, through a privileged
// copy started with pkexec. A standard installation then runs REAPER's own
// desktop integration.
//
// An interrupted swap never loses the previous installation: it stays in
// <target>.lvkw-old until a later installation puts it back or replaces it,
// and that folder is never deleted unless the swap that made it succeeded.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/reaper_install/children.hpp"
#include "core/reaper_install/folders.hpp"
#include "core/reaper_install/unpack.hpp"

namespace lvkw_core::reaper_install {

// The privileged copy, run as `pkexec /bin/sh -c SCRIPT lvkw <payload>
// <target> <mode>`; mode "1" portable, "2" into the folder as it is, "0" swap.
inline constexpr std::string_view kPrivilegedScript =
    "set -e\n"
    "src=\"$1\"; dst=\"$2\"; mode=\"$3\"\n"
    "if [ \"$mode\" = 1 ] || [ \"$mode\" = 2 ]; then\n"
    "  mkdir -p \"$dst\"; cp -R \"$src/.\" \"$dst/\"\n"
    "  if [ \"$mode\" = 1 ]; then [ -e \"$dst/reaper.ini\" ] || : > \"$dst/reaper.ini\"; fi\n"
    "  exit 0\n"
    "fi\n"
    "old=\"$dst.lvkw-old\"\n"
    "if [ -e \"$old\" ]; then\n"
    "  if [ -f \"$dst/reaper\" ]; then mv \"$old\" \"$old-$$\"; else rm -rf \"$dst\"; mv \"$old\" \"$dst\"; fi\n"
    "fi\n"
    "if [ -e \"$dst\" ]; then mv \"$dst\" \"$old\"; fi\n"
    "if mkdir -p \"$dst\" && cp -R \"$src/.\" \"$dst/\"; then\n"
    "  if [ -e \"$old/reaper.ini\" ] && [ ! -e \"$dst/reaper.ini\" ]; then cp \"$old/reaper.ini\" \"$dst/reaper.ini\"; fi\n"
    "  sync\n"
    "  rm -rf \"$old\"\n"
    "else\n"
    "  rm -rf \"$dst\"\n"
    "  if [ -e \"$old\" ]; then mv \"$old\" \"$dst\"; fi\n"
    "  exit 1\n"
    "fi\n";

// What tests replace: the launcher, the writability probe, the kill call,
// the time limits and the size cap; and what they watch: the files of a
// direct copy as they are written.
struct Seams {
  std::string launcher = "pkexec";
  std::function<bool(const std::filesystem::path&)> dir_unwritable{};  // empty: the real probe
  KillFn kill{};                                                        // empty: kill(2)
  int privileged_limit_s = 900;
  int desktop_limit_s = 60;
  std::uint64_t max_unpacked = kMaxUnpacked;
  CopiedFn copied{};
};

struct InstallOptions {
  // The run's cancel flag, read while the privileged copy runs.
  const std::atomic<bool>* cancel = nullptr;
  // Keep <target>.lvkw-old after a successful direct swap: the caller
  // removes it once the change is on record.
  bool keep_old = false;
  Seams seams{};
};

struct Installed {
  // The previous installation, when `keep_old` kept it beside the new one.
  std::optional<std::filesystem::path> kept_old;
};

// Installs REAPER from `archive` into `target`, portable or standard.
Result<Installed> install_linux(const std::filesystem::path& archive, const std::filesystem::path& target, bool portable,
                           const InstallOptions& options = {});

// Ends a direct swap: on success the old folder goes (unless `keep_old`);
// on failure the new target goes and the old folder comes back. A failed
// swap into a folder that did not exist removes that folder (not its
// parents), so that a retry does not find it "not empty".
Result<void> finish_swap(const std::filesystem::path& target, const std::filesystem::path& old, bool existed,
                         Result<void> result, bool keep_old = false);

}  // namespace lvkw_core::reaper_install
