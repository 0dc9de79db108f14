#include "core/selfupdate/kind.hpp"

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "core/util/child.hpp"
#include "core/util/text_case.hpp"
#include "core/util/utf8.hpp"

namespace lvkw_core::selfupdate {
namespace fs = std::filesystem;
namespace child = util::child;
using util::text_case::ascii_lower;

namespace {

struct KindInfo {
  std::string_view label;
  bool portable;
  Strategy strategy;
};

constexpr std::array<KindInfo, 8> kKinds{{
    {"Installed (Windows setup)", false, Strategy::RunInstaller},
    {"Installed (MSI)", false, Strategy::OpenFile},
    {"Portable (single exe)", true, Strategy::ReplaceFile},
    {"Installed (.deb package)", false, Strategy::OpenFile},
    {"Portable (AppImage)", true, Strategy::ReplaceFile},
    {"Portable (single file)", true, Strategy::ReplaceFile},
    {"Installed (app from disk image)", false, Strategy::OpenFile},
    {"Portable (single file)", true, Strategy::ReplaceFile},
}};

const KindInfo& info(InstallKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

// The program-files roots of a Windows system, lower-cased with "/" separators.
std::vector<std::string> program_files_roots(const EnvLookup& env) {
  std::vector<std::string> roots;
  for (const char* name : {"ProgramFiles", "ProgramW6432", "ProgramFiles(x86)"}) {
    std::optional<std::string> value = env(name);
    if (!value) continue;
    std::string root = *value;
    for (char& c : root) {
      if (c == '\\') c = '/';
    }
    while (!root.empty() && root.back() == '/') root.pop_back();
    if (root.empty()) continue;
    roots.push_back(ascii_lower(root));
  }
  return roots;
}

bool has_regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The components of a folder's canonical path, "." and empty ones dropped.
std::optional<std::vector<std::string>> canonical_parts(const fs::path& p) {
  std::error_code ec;
  const fs::path c = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  std::vector<std::string> parts;
  for (const fs::path& part : c) {
    if (part.empty() || part == ".") continue;
    parts.push_back(part.native());
  }
  return parts;
}

// Whether the executable is inside the AppImage's mounted folder.
bool inside(const fs::path& exe, const fs::path& dir) {
  const auto exe_parts = canonical_parts(exe);
  const auto dir_parts = canonical_parts(dir);
  if (!exe_parts || !dir_parts || exe_parts->size() <= dir_parts->size()) return false;
  return std::equal(dir_parts->begin(), dir_parts->end(), exe_parts->begin());
}

// The kernel marks a running executable whose file was removed or replaced.
bool deleted_exe(const fs::path& exe) {
  constexpr std::string_view kMark = " (deleted)";
  if (!std::string_view(exe.native()).ends_with(kMark)) return false;
  std::error_code ec;
  return !fs::exists(fs::symlink_status(exe, ec));
}

}  // namespace

std::string_view label(InstallKind kind) { return info(kind).label; }
bool portable(InstallKind kind) { return info(kind).portable; }
Strategy strategy(InstallKind kind) { return info(kind).strategy; }

bool matches(InstallKind kind, std::string_view name) {
  const std::string n = ascii_lower(name);
  switch (kind) {
    case InstallKind::WinInstaller: return n.ends_with("-setup.exe");
    case InstallKind::WinMsi: return n.ends_with(".msi");
    case InstallKind::WinPortable: return n.starts_with("lv-kestrelwarden-windows") && n.ends_with(".exe");
    case InstallKind::LinuxDeb: return n.ends_with(".deb");
    case InstallKind::LinuxAppImage: return n.ends_with(".appimage");
    case InstallKind::LinuxBinary: return n.starts_with("lv-kestrelwarden-linux");
    case InstallKind::MacApp: return n.ends_with(".dmg");
    case InstallKind::MacBinary: return n.starts_with("lv-kestrelwarden-macos");
  }
  return false;
}

std::optional<std::string> process_env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value || !util::utf8::is_valid(value)) return std::nullopt;
  return std::string(value);
}

InstallKind detect_kind(std::string_view os, const fs::path& exe, bool appimage) {
  return detect_kind(os, exe, appimage, process_env);
}

InstallKind detect_kind(std::string_view os, const fs::path& exe, bool appimage, const EnvLookup& env) {
  std::string p = util::utf8::lossy(exe.native());
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  p = ascii_lower(p);

  if (os == "macos") {
    return p.find(".app/contents/macos/") != std::string::npos ? InstallKind::MacApp : InstallKind::MacBinary;
  }
  if (os == "windows") {
    if (exe.has_parent_path() && has_regular_file(exe.parent_path() / "uninstall.exe")) {
      return InstallKind::WinInstaller;
    }
    const std::vector<std::string> roots = program_files_roots(env);
    if (roots.empty()) {
      return p.find("/program files") != std::string::npos ? InstallKind::WinMsi : InstallKind::WinPortable;
    }
    for (const std::string& root : roots) {
      if (p.starts_with(root + "/")) return InstallKind::WinMsi;
    }
    return InstallKind::WinPortable;
  }
  if (appimage) return InstallKind::LinuxAppImage;
  if (p.starts_with("/usr/") || p.starts_with("/opt/")) return InstallKind::LinuxDeb;
  return InstallKind::LinuxBinary;
}

KindProbe process_probe() {
  KindProbe probe;
  std::error_code ec;
  probe.exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) probe.exe.clear();
  probe.env = process_env;
  probe.package_owns = dpkg_owns;
  return probe;
}

RunningKind current_kind() { return current_kind(process_probe()); }

RunningKind current_kind(const KindProbe& probe) {
  // After our file was replaced (an applied update) there is nothing of ours
  // left to replace; whatever now has the name is not the running program.
  if (deleted_exe(probe.exe)) return {InstallKind::LinuxBinary, {}};

  std::optional<fs::path> appimage;
  const std::optional<std::string> appimage_var = probe.env("APPIMAGE");
  const std::optional<std::string> appdir_var = probe.env("APPDIR");
  if (appimage_var && appdir_var && !appdir_var->empty() && has_regular_file(*appimage_var) &&
      inside(probe.exe, *appdir_var)) {
    appimage = fs::path(*appimage_var);
  }

  InstallKind kind = detect_kind("linux", probe.exe, appimage.has_value(), probe.env);
  if (kind == InstallKind::LinuxDeb && !(probe.package_owns && probe.package_owns(probe.exe))) {
    kind = InstallKind::LinuxBinary;
  }
  return {kind, kind == InstallKind::LinuxAppImage ? *appimage : probe.exe};
}

bool dpkg_owns(const fs::path& file) {
  const auto pid = child::spawn({.program = "dpkg", .args = {"-S", file.native()}, .output = child::Output::Null});
  if (!pid) return false;
  const auto status = child::wait_for(*pid);
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

}  // namespace lvkw_core::selfupdate
