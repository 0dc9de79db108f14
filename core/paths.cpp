#include "core/paths.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "core/util/text_case.hpp"
#include "core/util/utf8.hpp"

extern char** environ;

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

bool is_device_name(std::string_view component) {
  std::string_view s = util::utf8::trim(component);
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.remove_suffix(1);
  const auto cut = s.find_first_of(".:");
  if (cut != std::string_view::npos) s = s.substr(0, cut);
  const std::string_view trimmed = util::utf8::trim(s);
  if (trimmed.size() > 7) return false;  // longer than every device name
  const std::string stem = util::text_case::ascii_upper(trimmed);
  static constexpr std::array<std::string_view, 7> kNames = {"CON",    "PRN",     "AUX",   "NUL",
                                                             "CONIN$", "CONOUT$", "CLOCK$"};
  for (auto n : kNames) {
    if (stem == n) return true;
  }
  if (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
      util::text_case::is_ascii_digit(stem[3])) {
    return true;
  }
  return false;
}

// Variables whose entries may point into the AppImage, in the order their
// fixes are emitted.
constexpr std::array<std::string_view, 21> kSearchPathVars = {
    "LD_LIBRARY_PATH",     "LD_PRELOAD",          "PATH",
    "XDG_DATA_DIRS",       "XDG_CONFIG_DIRS",     "GIO_EXTRA_MODULES",
    "GDK_PIXBUF_MODULE_FILE", "GDK_PIXBUF_MODULEDIR", "GTK_PATH",
    "GTK_EXE_PREFIX",      "GTK_IM_MODULE_FILE",  "GST_PLUGIN_PATH",
    "GST_PLUGIN_SYSTEM_PATH", "GST_PLUGIN_SCANNER", "GSETTINGS_SCHEMA_DIR",
    "PERLLIB",             "PYTHONHOME",          "PYTHONPATH",
    "QT_PLUGIN_PATH",      "WEBKIT_EXEC_PATH",    "WEBKIT_INJECTED_BUNDLE_PATH"};

constexpr std::array<std::string_view, 4> kImageMarkers = {"APPDIR", "APPIMAGE", "ARGV0", "OWD"};

}  // namespace

const EnvSource& process_env() {
  static const EnvSource env{
      .var = [](std::string_view name) -> std::optional<std::string> {
        const char* v = std::getenv(std::string(name).c_str());
        if (!v) return std::nullopt;
        return std::string(v);
      },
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

bool has_control_char(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto d = util::utf8::decode_at(text, i);
    if (d.cp <= 0x1F || (d.cp >= 0x7F && d.cp <= 0x9F)) return true;
    i += d.len;
  }
  return false;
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

std::optional<std::string> safe_relative(std::string_view rel) {
  if (rel.empty() || rel.front() == '/' || rel.find_first_of("\\:") != std::string_view::npos) {
    return std::nullopt;
  }
  // Every check below reads code points; bytes that are not UTF-8 have none.
  if (!util::utf8::is_valid(rel)) return std::nullopt;

  std::string out;
  out.reserve(rel.size());
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = rel.find('/', start);
    const std::string_view comp =
        rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (comp.empty() || has_control_char(comp)) return std::nullopt;
    if (comp != ".") {
      if (util::utf8::trim(comp) == ".." || is_device_name(comp)) return std::nullopt;
      if (!out.empty()) out += '/';
      out += comp;
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (!out.empty()) return out;
  if (rel == ".") return std::string(".");
  return std::nullopt;
}

std::optional<fs::path> safe_join(const fs::path& base, std::string_view rel) {
  auto joined = safe_relative(rel);
  if (!joined) return std::nullopt;
  if (*joined == ".") return base;
  return base / fs::path(std::move(*joined));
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

std::vector<EnvFix> appimage_env_fixes(const VarLookup& lookup) {
  // Values that are not text are treated as unset.
  auto text = [&](std::string_view name) -> std::optional<std::string> {
    auto v = lookup(name);
    if (v && !util::utf8::is_valid(*v)) return std::nullopt;
    return v;
  };

  std::vector<EnvFix> fixes;
  const auto appdir = text("APPDIR");
  if (!appdir || !text("APPIMAGE") || appdir->empty()) return fixes;
  std::string_view prefix = *appdir;
  while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
  // APPDIR "/" would make every absolute entry look like part of the image
  // and strip PATH bare; treat it like an empty APPDIR.
  if (prefix.empty()) return fixes;

  for (auto name : kSearchPathVars) {
    const auto value = text(name);
    if (!value) continue;
    std::vector<std::string_view> kept;
    bool dropped = false;
    std::string_view rest = *value;
    for (;;) {
      const auto colon = rest.find(':');
      const std::string_view entry = rest.substr(0, colon);
      if (!entry.empty()) {
        if (entry.starts_with(prefix)) {
          dropped = true;
        } else {
          kept.push_back(entry);
        }
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    if (!dropped) continue;
    if (kept.empty()) {
      fixes.push_back({std::string(name), std::nullopt});
      continue;
    }
    std::string joined;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (i) joined += ':';
      joined += kept[i];
    }
    fixes.push_back({std::string(name), std::move(joined)});
  }
  for (auto name : kImageMarkers) {
    if (text(name)) fixes.push_back({std::string(name), std::nullopt});
  }
  return fixes;
}

ChildEnv current_env() {
  ChildEnv env;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return env;
}

void apply_env_fixes(ChildEnv& env, const std::vector<EnvFix>& fixes) {
  for (const auto& fix : fixes) {
    if (fix.value) {
      env[fix.name] = *fix.value;
    } else {
      env.erase(fix.name);
    }
  }
}

void sanitize_child_env(ChildEnv& env) { apply_env_fixes(env, appimage_env_fixes(process_env().var)); }

}  // namespace lvkw_core::paths
