#include "core/paths.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace lvkw_core::paths {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kAppFolder = "lv-kestrelwarden";  // "LV-Kestrelwarden" lower-cased, blanks removed
constexpr std::string_view kTempFolder = "LV-Kestrelwarden";

std::optional<std::string> non_empty(const EnvSource& env, std::string_view name) {
  auto v = env.var(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

std::optional<fs::path> database_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buf(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  struct passwd pw {};
  struct passwd* found = nullptr;
  while (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == ERANGE && buf.size() < (1u << 20)) {
    buf.resize(buf.size() * 2);
  }
  if (!found || !found->pw_dir || found->pw_dir[0] == '\0') return std::nullopt;
  return fs::path(found->pw_dir);
}

// The home folder as the per-user folder lookup sees it: HOME when not
// empty, else the user database.
std::optional<fs::path> lookup_home(const EnvSource& env) {
  if (auto h = non_empty(env, "HOME")) return fs::path(*h);
  return env.user_home();
}

std::optional<fs::path> absolute_var(const EnvSource& env, std::string_view name) {
  auto v = non_empty(env, name);
  if (!v) return std::nullopt;
  fs::path p(*v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

// The fallback folder inside the shared temporary folder, when it is ours
// alone: anyone else who could create or change it could read or swap the
// user's records. Creating it first leaves no gap between check and use.
Result<fs::path> private_temp_folder(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(Error::io_errno(dir, errno));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(Error::io_errno(dir, errno));
  if (S_ISLNK(st.st_mode)) return std::unexpected(Error::io_errno(dir, ELOOP));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(Error::io_errno(dir, ENOTDIR));
  if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return std::unexpected(Error::io_errno(dir, EPERM));
  }
  return dir;
}

bool regular_file_at(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::status(p, ec));
}

bool is_bundle(const fs::path& dir) {
  const auto name = last_name(dir);
  return name && name->native() == "REAPER.app";
}

}  // namespace

const EnvSource& process_env() {
  static const EnvSource env{
      .var = util::child_env::process_var,
      .user_home = database_home,
  };
  return env;
}

Result<fs::path> project_dir(bool cache) { return project_dir(cache, process_env()); }

Result<fs::path> project_dir(bool cache, const EnvSource& env) {
  const auto home = lookup_home(env);
  if (!home) {
    fs::path tmp = non_empty(env, "TMPDIR").value_or("/tmp");
    auto dir = private_temp_folder(tmp / kTempFolder);
    if (!dir) return dir;
    return cache ? *dir / "cache" : *dir;
  }
  if (cache) {
    const auto base = absolute_var(env, "XDG_CACHE_HOME");
    return (base ? *base : *home / ".cache") / kAppFolder;
  }
  const auto base = absolute_var(env, "XDG_DATA_HOME");
  return (base ? *base : *home / ".local" / "share") / kAppFolder;
}

Result<fs::path> manager_data_dir() { return project_dir(false); }
Result<fs::path> manager_cache_dir() { return project_dir(true); }

std::optional<fs::path> home_dir() { return home_dir(process_env()); }

std::optional<fs::path> home_dir(const EnvSource& env) {
  if (auto h = non_empty(env, "HOME")) return fs::path(*h);
  if (auto h = non_empty(env, "USERPROFILE")) return fs::path(*h);
  if (auto drive = non_empty(env, "HOMEDRIVE")) {
    if (auto hp = env.var("HOMEPATH")) return fs::path(*drive + *hp);
  }
  return env.user_home();
}

fs::path default_program_dir(Platform platform) { return default_program_dir(platform, process_env()); }

fs::path default_program_dir(Platform platform, const EnvSource& env) {
  if (model::is_windows(platform)) {
    auto base = non_empty(env, "ProgramW6432");
    if (!base) base = non_empty(env, "ProgramFiles");
    return fs::path(base.value_or("C:\\Program Files")) / "REAPER (x64)";
  }
  if (model::is_macos(platform)) return "/Applications";
  if (auto home = home_dir(env)) return *home / "opt" / "REAPER";
  return "/opt/REAPER";
}

std::optional<fs::path> default_resource_dir(Platform platform) {
  return default_resource_dir(platform, process_env());
}

std::optional<fs::path> default_resource_dir(Platform platform, const EnvSource& env) {
  if (model::is_windows(platform)) {
    auto appdata = non_empty(env, "APPDATA");
    if (!appdata) return std::nullopt;
    return fs::path(*appdata) / "REAPER";
  }
  if (model::is_macos(platform)) {
    auto home = home_dir(env);
    if (!home) return std::nullopt;
    return *home / "Library" / "Application Support" / "REAPER";
  }
  if (auto config = absolute_var(env, "XDG_CONFIG_HOME")) return *config / "REAPER";
  auto home = home_dir(env);
  if (!home) return std::nullopt;
  return *home / ".config" / "REAPER";
}

fs::path reaper_executable(const fs::path& dir, Platform platform) {
  if (model::is_windows(platform)) return dir / "reaper.exe";
  if (model::is_macos(platform)) return dir / "REAPER.app" / "Contents" / "MacOS" / "REAPER";
  return dir / "reaper";
}

bool program_present(const fs::path& dir, Platform platform) {
  if (model::is_macos(platform) && is_bundle(dir)) {
    return regular_file_at(dir / "Contents" / "MacOS" / "REAPER");
  }
  return regular_file_at(reaper_executable(dir, platform));
}

bool is_portable_dir(const fs::path& dir, Platform platform) {
  if (!program_present(dir, platform)) return false;
  fs::path ini_dir = dir;
  if (model::is_macos(platform) && is_bundle(dir)) {
    auto comps = plain_components(dir);
    comps.pop_back();
    ini_dir.clear();
    for (const auto& c : comps) ini_dir /= c;
  }
  return regular_file_at(ini_dir / "reaper.ini");
}

std::vector<fs::path> plain_components(const fs::path& p) {
  std::vector<fs::path> out;
  for (const auto& c : p) {
    if (c.empty() || c == ".") continue;
    out.push_back(c);
  }
  return out;
}

std::optional<fs::path> last_name(const fs::path& p) {
  auto comps = plain_components(p);
  if (comps.empty()) return std::nullopt;
  const fs::path& last = comps.back();
  if (last == ".." || last.has_root_directory() || last.has_root_name()) return std::nullopt;
  return last;
}

bool exists_under(int dir_fd, std::string_view rel) {
  const auto joined = safe_relative(rel);
  struct stat st {};
  return joined && ::fstatat(dir_fd, joined->c_str(), &st, 0) == 0;
}

bool has_link_component(const fs::path& base, const fs::path& path) {
  const auto base_comps = plain_components(base);
  const auto comps = plain_components(path);
  if (comps.size() < base_comps.size()) return false;
  for (std::size_t i = 0; i < base_comps.size(); ++i) {
    if (comps[i] != base_comps[i]) return false;
  }
  fs::path cur = base;
  for (std::size_t i = base_comps.size(); i < comps.size(); ++i) {
    const fs::path& c = comps[i];
    if (c == ".." || c.has_root_directory() || c.has_root_name()) return true;
    cur /= c;
    std::error_code ec;
    const auto st = fs::symlink_status(cur, ec);
    if (!ec && fs::is_symlink(st)) return true;
  }
  return false;
}

}  // namespace lvkw_core::paths
