// The REAPER program folder around an installer run: a snapshot taken before
// it (a file-by-file copy with the folder's symbolic links, plus
// "manifest.json" with size, modification time and digest of every file),
// the comparison after it, and the rollback that puts back what the
// installer changed without touching what changed since.
// Also the removal of folders that deletions left empty.
//
// All free functions; no shared state.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/plan/journal.hpp"
#include "core/util/json.hpp"

namespace lvkw_core::exec {

// What a snapshot and the comparison leave out of a program folder: the
// snapshot folder and the application folder (with everything below them)
// and the five files REAPER and ReaPack share with the resource folder of a
// portable installation. Paths compare by whole components.
struct ProgramSkip {
  std::filesystem::path app_dir;
  std::array<std::filesystem::path, 5> shared;
  std::filesystem::path snapshot;

  bool operator()(const std::filesystem::path& path) const;
};

ProgramSkip program_skip(const std::filesystem::path& dir, const std::filesystem::path& snapshot);

using SkipFn = std::function<bool(const std::filesystem::path&)>;

// Copies the regular files and folders below `src` into `dst` (content and
// permission bits, existing targets overwritten), passing over what `skip`
// names, symbolic links and special files. Io names the folder or file that
// failed.
Result<void> link_dir(const std::filesystem::path& src, const std::filesystem::path& dst, const SkipFn& skip);

// Recreates every symbolic link below `src` (never followed) at the same
// place below `dst`, with the same target, passing over what `skip` names;
// the snapshot keeps them so that undo can put back a folder the installer
// swapped out whole. Io names the link that failed.
Result<void> mirror_links(const std::filesystem::path& src, const std::filesystem::path& dst, const SkipFn& skip);

// Appends the "/"-joined path relative to `root` of every regular file at or
// below `dir`, in listing order; links and special files are left out.
// With `folders`, the folders below `dir` go there the same way.
Result<void> collect_files(const std::filesystem::path& root, const std::filesystem::path& dir,
                           std::vector<std::string>& out, std::vector<std::string>* folders = nullptr);

// The manifest key that lists the snapshot's folders: {"paths": [...]},
// "/"-joined and relative like file keys. No file path can take this name.
// Absent in a snapshot without subfolders and in older snapshots.
inline constexpr std::string_view kManifestFoldersKey = "/folders";

// The folders the snapshot's manifest lists; none when it lists none or
// cannot be read.
std::vector<std::string> manifest_folders(const std::filesystem::path& snapshot);

// The lower-case hex SHA-256 of a regular file; none for anything else or
// when it cannot be read. Never waits on a FIFO.
std::optional<std::string> file_sha(const std::filesystem::path& path);

// Modification time in nanoseconds since 1970; 0 before 1970.
std::uint64_t mtime_ns(const struct stat& metadata);

// Whether the snapshot copy of `rel` still matches its manifest entry
// ([size, mtime_ns, sha256 or null]): by digest when there is one, else by
// size and time of the copy.
bool backup_intact(const std::filesystem::path& snapshot, const std::string& rel, const util::json::Json& entry);

// Copies `dir` into `snapshot` (skipping what program_skip names), flushes
// it, then writes "manifest.json": compact JSON, keys in byte order.
Result<void> take_snapshot(const std::filesystem::path& dir, const std::filesystem::path& snapshot);

struct ProgramDiff {
  plan::TextPairs restored;
  plan::TextPairs created;
  std::vector<std::string> removed;
  std::vector<std::string> polluted;
  friend bool operator==(const ProgramDiff&, const ProgramDiff&) = default;
};

// What changed in `dir` since the snapshot. A missing or broken manifest
// makes every file count as created. Io when the folder cannot be listed or
// a listed file cannot be looked at.
Result<ProgramDiff> program_dir_diff(const std::filesystem::path& dir, const std::filesystem::path& snapshot,
                                     const SkipFn& skip);

// Puts `dir` back as the snapshot had it, file by file, leaving alone what
// changed since the comparison; a link or a listed folder of the snapshot
// comes back where nothing stands now. Every path is joined safely under both folders and
// refused when it crosses a link. Returns the paths left alone
// (the polluted ones first); stops with the error of the first folder or file
// that cannot be written.
Result<std::vector<std::string>> restore_program_diff(const std::filesystem::path& dir,
                                                      const std::filesystem::path& snapshot,
                                                      const plan::TextPairs& restored,
                                                      const plan::TextPairs& created,
                                                      const std::vector<std::string>& removed,
                                                      const std::vector<std::string>& polluted);

// Removes the folders holding `paths` (relative to `root`) while they are
// empty, deepest first, climbing up to but not including `root`, never
// inside the application folder. Failures only end one climb.
void prune_empty_parents(const std::filesystem::path& root, const std::vector<std::string>& paths);

}  // namespace lvkw_core::exec
