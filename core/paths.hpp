// Per-user folders, REAPER's default folders, safe joining of outside paths,
// and the environment of child processes.
//
// Promises:
// - Nothing here throws, and nothing fails but the application's own folders
//   (see project_dir): other folder functions fall back or answer none,
//   file-system tests answer false on any error.
// - safe_join is the only way a relative path that came from outside (an
//   index, an archive, a plan, a backup, the page) is joined under a folder.
//   Its result always lies below the base. Callers that write or delete
//   there also check has_link_component.
// - Folder functions take the Platform of the installation they are about;
//   only the application's own folders depend on the host.
// - The environment is read through an EnvSource so tests can give their own;
//   the overloads without one read this process's environment.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/model.hpp"
#include "core/util/child_env.hpp"
#include "core/util/safe_path.hpp"

namespace lvkw_core::paths {

using model::Platform;

using util::child_env::VarLookup;

// Where folder lookups get the environment from.
struct EnvSource {
  VarLookup var;
  // The home folder the user database names for this user; none when it has none.
  std::function<std::optional<std::filesystem::path>()> user_home;
};

// This process's environment and the user database.
const EnvSource& process_env();

// ---- the application's own folders --------------------------------------

// The data folder (cache false) or cache folder (cache true): on Linux
// "lv-kestrelwarden" inside XDG_DATA_HOME / XDG_CACHE_HOME when they hold an
// absolute path, else inside ~/.local/share / ~/.cache; creates nothing and
// never fails. Without a home folder: <tmp>/LV-Kestrelwarden (TMPDIR, else
// /tmp), and its subfolder "cache" for the cache. Every user can write to
// the temporary folder, so that folder is created (0700) when missing and
// taken only when it is a real folder (no link) owned by this user that
// neither group nor others can write to; otherwise Io naming it.
Result<std::filesystem::path> project_dir(bool cache);
Result<std::filesystem::path> project_dir(bool cache, const EnvSource& env);
Result<std::filesystem::path> manager_data_dir();
Result<std::filesystem::path> manager_cache_dir();

// The folder inside a REAPER resource folder where the executor keeps its
// files; backups and restores leave it alone.
inline constexpr std::string_view kAppDirName = "LV-Kestrelwarden";

// ---- home and REAPER's default folders ----------------------------------

// HOME, USERPROFILE, HOMEDRIVE+HOMEPATH, the user database; the first that
// gives a folder.
std::optional<std::filesystem::path> home_dir();
std::optional<std::filesystem::path> home_dir(const EnvSource& env);

std::filesystem::path default_program_dir(Platform platform);
std::filesystem::path default_program_dir(Platform platform, const EnvSource& env);

std::optional<std::filesystem::path> default_resource_dir(Platform platform);
std::optional<std::filesystem::path> default_resource_dir(Platform platform, const EnvSource& env);

// The REAPER program file inside a program folder. Looks at no file.
std::filesystem::path reaper_executable(const std::filesystem::path& dir, Platform platform);

// The REAPER program file exists in `dir` as a regular file (links followed).
// For macOS `dir` may be the REAPER.app bundle itself.
bool program_present(const std::filesystem::path& dir, Platform platform);

// program_present, and a regular file "reaper.ini" beside the program.
bool is_portable_dir(const std::filesystem::path& dir, Platform platform);

// ---- component helpers ----------------------------------------------------
// Folders are compared by these component lists, never through
// lexically_normal or weakly_canonical, which would resolve ".." by text.

// Whether a text holds a control character; see util::safe_path.
using util::safe_path::has_control_char;

// The components of `p` with "." and empty elements (a doubled or trailing
// "/") dropped; the root and ".." stay.
std::vector<std::filesystem::path> plain_components(const std::filesystem::path& p);

// The last component of `p` when it is a name (not the root, not "..").
// "a/b/" and "a/b/." both give "b".
std::optional<std::filesystem::path> last_name(const std::filesystem::path& p);

// ---- safe joining ---------------------------------------------------------

// safe_join(base, rel) joins the "/"-separated relative text `rel` under
// `base` or refuses (none); safe_relative(rel) gives the relative path
// itself, for lookups from a descriptor of the base folder. Both live in
// util, which needs them below this module; their refusals are listed there.
using util::safe_path::safe_join;
using util::safe_path::safe_relative;

// Whether `rel`, joined safely (safe_relative) under the folder open as
// `dir_fd`, names something that exists (links followed). Any error: false.
bool exists_under(int dir_fd, std::string_view rel);

// True when the part of `path` below `base` holds "..", a root, or an
// existing symbolic link (`path` itself included; missing entries count as
// plain). False when `path` does not start with `base` component-wise.
bool has_link_component(const std::filesystem::path& base, const std::filesystem::path& path);

// ---- child processes ------------------------------------------------------

// The environment every child process starts with (EnvFix, ChildEnv,
// appimage_env_fixes, current_env, apply_env_fixes, sanitize_child_env)
// lives in util, which starts the children.
using util::child_env::appimage_env_fixes;
using util::child_env::apply_env_fixes;
using util::child_env::ChildEnv;
using util::child_env::current_env;
using util::child_env::EnvFix;
using util::child_env::sanitize_child_env;

}  // namespace lvkw_core::paths
