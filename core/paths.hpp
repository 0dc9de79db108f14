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

namespace lvkw_core::paths {

using model::Platform;

// Reads a variable; none when unset. The value is returned as raw bytes.
using VarLookup = std::function<std::optional<std::string>(std::string_view name)>;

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

// A control character (U+0000-U+001F, U+007F-U+009F) anywhere in `text`;
// bytes that are not UTF-8 count as no control character.
bool has_control_char(std::string_view text);

// The components of `p` with "." and empty elements (a doubled or trailing
// "/") dropped; the root and ".." stay.
std::vector<std::filesystem::path> plain_components(const std::filesystem::path& p);

// The last component of `p` when it is a name (not the root, not "..").
// "a/b/" and "a/b/." both give "b".
std::optional<std::filesystem::path> last_name(const std::filesystem::path& p);

// ---- safe joining ---------------------------------------------------------

// Joins the "/"-separated relative text `rel` under `base`, or refuses
// (none): an empty text, a backslash or a colon anywhere, a leading "/", an
// empty component, a component with a control character (U+0000-U+001F,
// U+007F-U+009F), a component that is ".." once trimmed, a Windows device
// name (CON, PRN, AUX, NUL, CONIN$, CONOUT$, CLOCK$, COM0-9, LPT0-9, with any
// extension), or text that is not UTF-8. "." components are skipped; "." alone
// gives `base`; a text of "." components only is refused. Touches no file.
std::optional<std::filesystem::path> safe_join(const std::filesystem::path& base, std::string_view rel);
// The same refusals, giving the relative path itself: its components joined
// with "/", "." ones left out ("." alone gives "."). For paths looked up from
// a descriptor of the base folder (openat, fstatat).
std::optional<std::string> safe_relative(std::string_view rel);

// Whether `rel`, joined safely (safe_relative) under the folder open as
// `dir_fd`, names something that exists (links followed). Any error: false.
bool exists_under(int dir_fd, std::string_view rel);

// True when the part of `path` below `base` holds "..", a root, or an
// existing symbolic link (`path` itself included; missing entries count as
// plain). False when `path` does not start with `base` component-wise.
bool has_link_component(const std::filesystem::path& base, const std::filesystem::path& path);

// ---- child processes ------------------------------------------------------

// One change to a child's environment: set `value`, or remove the variable.
struct EnvFix {
  std::string name;
  std::optional<std::string> value;
  friend bool operator==(const EnvFix&, const EnvFix&) = default;
};

// When the application runs from an AppImage (APPDIR and APPIMAGE set), the
// changes that keep the image's own library and plug-in paths away from
// child processes. Empty otherwise. Values that are not UTF-8 count as unset.
std::vector<EnvFix> appimage_env_fixes(const VarLookup& lookup);

// A child process's environment, variable name to value.
using ChildEnv = std::map<std::string, std::string>;

// This process's environment as a ChildEnv.
ChildEnv current_env();

// Applies fixes: a value sets the variable, none removes it.
void apply_env_fixes(ChildEnv& env, const std::vector<EnvFix>& fixes);

// Applies appimage_env_fixes of this process's environment to the
// environment a child is about to be started with. Every child process the
// application starts goes through it.
void sanitize_child_env(ChildEnv& env);

}  // namespace lvkw_core::paths
