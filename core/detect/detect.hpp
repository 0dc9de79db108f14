// Finding REAPER installations and reading what is installed: the one
// installation at a standard place, an installation from a folder the user
// names, REAPER's own version, the version in script headers, and which of a
// component's files exist.
//
// Promises:
// - Nothing here writes to disk, reports an error or throws: unreadable
//   files, missing folders, refused paths and texts without versions give
//   none, a skipped file or an empty list.
// - Files read for a version are opened without blocking and read only when
//   they are regular files, with a size bound, so a FIFO or a huge file can
//   neither hang nor exhaust the program.
// - The version patterns are compiled once and shared by all threads.
// - The running-REAPER check lives in core/detect/running.hpp, in this namespace.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/detect/running.hpp"
#include "core/model.hpp"
#include "core/paths.hpp"
#include "core/version.hpp"

namespace lvkw_core::detect {

using model::Install;
using model::Platform;
using version::Version;

// Where a version of REAPER was read from (InstalledInfo.source).
inline constexpr std::string_view kSourceInfoPlist = "info-plist";
inline constexpr std::string_view kSourceWhatsnew = "whatsnew";

// Byte bounds of the files read for a version.
inline constexpr std::size_t kWhatsnewLimit = 16u << 20;  // longer files: up to the last "\n" inside
inline constexpr std::size_t kHeaderLimit = 8192;

// ---- installations ----------------------------------------------------------

// A folder find_installs looks at. A launcher folder (~/.local/bin) may hold a
// link to the real program; the link's folder is then the program folder.
struct Candidate {
  std::filesystem::path dir;
  bool launcher = false;
};

// ~/opt/REAPER, /opt/REAPER, ~/.local/bin (the home ones only with a home folder),
// or the list a test put in place with override_standard_candidates.
std::vector<Candidate> standard_candidates(const paths::EnvSource& env);

// Tests only: replaces the standard candidates for the whole process (none:
// back to the standard list), so that a REAPER installed on the machine
// running the tests is never found. Any thread; production never calls it.
void override_standard_candidates(std::optional<std::vector<Candidate>> candidates);

// The REAPER at the first candidate that holds the program, as the
// installation "standard" labelled "REAPER", with the default resource
// folder. Empty when no candidate holds REAPER or there is no default
// resource folder.
std::vector<Install> find_installs();
std::vector<Install> find_installs(const std::vector<Candidate>& candidates, const paths::EnvSource& env);

// The installation in a folder the user points at (a REAPER.app folder
// stands for its parent): portable when reaper.ini lies beside the program,
// else standard with the default resource folder. Its id is "p-" and 12 hex
// digits of the SHA-256 of the canonical folder, so the same folder gets the
// same id however it was typed.
std::optional<Install> install_from_dir(const std::filesystem::path& dir);
std::optional<Install> install_from_dir(const std::filesystem::path& dir, const paths::EnvSource& env);

// The id of the installation whose program folder is `program_dir`: "p-" and
// the first 12 hex digits of the SHA-256 of the folder's canonical path text
// (Windows verbatim prefix dropped, invalid UTF-8 replaced). A folder that
// does not exist yet gets the id it will have once it is created: its
// longest existing leading part is resolved and the remaining names are
// appended ("." and empty names dropped). With a ".." among those names, or
// when resolving fails, the absolute form is used; an empty path stays empty.
std::string folder_install_id(const std::filesystem::path& program_dir);

// Drops a Windows verbatim prefix (\\?\ and \\?\UNC\); other paths unchanged.
std::filesystem::path strip_verbatim(const std::filesystem::path& p);

// ---- versions ---------------------------------------------------------------

// REAPER's version from its program folder: Info.plist (macOS), then
// whatsnew.txt; with the source text that says which.
std::optional<std::pair<Version, std::string>> reaper_version(const std::filesystem::path& program_dir,
                                                              Platform platform);

// CFBundleShortVersionString of an Info.plist text.
std::optional<Version> parse_info_plist(std::string_view text);

// The first line of a whatsnew text that holds a version.
std::optional<Version> parse_whatsnew(std::string_view text);

// version_in_line, then once more on the line without white space and with
// "," read as "." ("7, 28" gives 7.28).
std::optional<Version> version_from_loose(std::string_view line);

// The first dotted version in a line that is not glued to a letter, digit or
// dot before it ("x7.28" has none, "(7.28)" has one).
std::optional<Version> version_in_line(std::string_view line);

// The @version the headers of a component's installed .lua/.eel/.jsfx/.py
// files declare: none when they declare different texts, or none at all.
std::optional<Version> header_version(const std::filesystem::path& resource_dir,
                                      const std::vector<std::string>& targets);

// The targets, in order, that join safely under the resource folder and exist.
std::vector<std::string> existing_targets(const std::filesystem::path& resource_dir,
                                          const std::vector<std::string>& targets);

// The two above with the resource folder open as `resource_fd` (O_PATH is
// enough), so that no target needs the folder's path walked again.
std::optional<Version> header_version_under(int resource_fd, const std::vector<std::string>& targets);
std::vector<std::string> existing_targets_under(int resource_fd, const std::vector<std::string>& targets);

}  // namespace lvkw_core::detect
