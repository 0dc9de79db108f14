// How the running copy of the application was installed. The kind decides
// which build of a release fits (by its file name) and how that build is put
// in place (its strategy). This kind is not the layout of a REAPER
// installation (model::InstallKind); only the names coincide.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/json.hpp"

namespace lvkw_core::selfupdate {

// Enumerator values are the positions of their JSON names: never reorder.
enum class InstallKind { WinInstaller, WinMsi, WinPortable, LinuxDeb, LinuxAppImage, LinuxBinary, MacApp, MacBinary };
enum class Strategy { RunInstaller, OpenFile, ReplaceFile };

std::string_view label(InstallKind kind);
bool portable(InstallKind kind);
Strategy strategy(InstallKind kind);
// Whether a build file name fits the kind (ASCII letters compared in lower case).
bool matches(InstallKind kind, std::string_view name);

// A variable lookup: the value, or none when unset or not valid UTF-8.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
// The process environment as an EnvLookup.
std::optional<std::string> process_env(std::string_view name);

// The kind of an executable at `exe` on the system `os` ("linux", "windows",
// "macos"). The Windows rules read the program-files variables through `env`.
InstallKind detect_kind(std::string_view os, const std::filesystem::path& exe, bool appimage);
InstallKind detect_kind(std::string_view os, const std::filesystem::path& exe, bool appimage, const EnvLookup& env);

struct RunningKind {
  InstallKind kind = InstallKind::LinuxBinary;
  // The file an update replaces. Empty when there is none to replace (the
  // running executable was deleted or cannot be found): apply refuses then.
  std::filesystem::path target;
};

// What current_kind looks at, replaceable in tests.
struct KindProbe {
  // The running executable as the system reports it (/proc/self/exe); empty
  // when it cannot be read.
  std::filesystem::path exe;
  EnvLookup env;
  // True when the package database owns the file ("dpkg -S file" succeeds).
  std::function<bool(const std::filesystem::path&)> package_owns;
};

// The real probe of this process.
KindProbe process_probe();

// Never fails. An AppImage counts only when APPDIR is set, the executable
// lies inside it and APPIMAGE names a regular file: AppImage runtimes hand
// APPIMAGE on to every program they start, and trusting it alone would make
// another program replace the AppImage's file.
RunningKind current_kind();
RunningKind current_kind(const KindProbe& probe);

// Runs "dpkg -S file" quietly and waits for it; false when it cannot start or fails.
bool dpkg_owns(const std::filesystem::path& file);

}  // namespace lvkw_core::selfupdate

template <>
struct lvkw_core::util::json::EnumTexts<lvkw_core::selfupdate::InstallKind> {
  static constexpr std::array<std::string_view, 8> texts{"winInstaller",  "winMsi",      "winPortable", "linuxDeb",
                                                         "linuxAppImage", "linuxBinary", "macApp",      "macBinary"};
};
template <>
struct lvkw_core::util::json::EnumTexts<lvkw_core::selfupdate::Strategy> {
  static constexpr std::array<std::string_view, 3> texts{"runInstaller", "openFile", "replaceFile"};
};
