// What one installation has of a catalog component, and the component's row.
//
// Four witnesses are asked in a fixed order, the first that knows decides:
// REAPER's own version detection (for "reaper" alone), ReaPack's registry of
// the installation, the executor's run state, and the files on disk (with
// their script headers). From that, make_row gives the component's status and
// its ComponentRow.
//
// Promises:
// - Nothing here fails or throws: a registry or run state that is missing or
//   unreadable gives fewer witnesses, a failed lookup counts as none, and a
//   path that cannot be joined safely or read counts as missing.
// - Paths from the registry and the run state reach the disk only through
//   safe_join.
// - Nothing here writes to the installation.
//
// Thread safety: the functions read shared data only; an InstallCtx belongs
// to one caller (its open registry is used by that caller's thread alone).
#pragma once

#include <compare>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/exec/exec.hpp"
#include "core/model.hpp"
#include "core/registry/registry.hpp"
#include "core/sources/reapack_index.hpp"
#include "core/util/unique_fd.hpp"

namespace lvkw_core::catalog {

struct Catalog;

using model::Component;
using model::ComponentRow;
using model::Install;
using model::InstalledInfo;
using model::Release;
using registry::RegEntry;
using sources::reapack_index::ProductGroup;

// InstalledInfo.source of the witnesses below REAPER's own detection.
inline constexpr std::string_view kSourceRegistry = "reapack-registry";
inline constexpr std::string_view kSourceJournal = "journal";
inline constexpr std::string_view kSourceFileHeader = "file-header";
inline constexpr std::string_view kSourceFile = "file";

// A RegKey as views, for lookups that copy nothing.
struct RegKeyView {
  std::string_view remote;
  std::string_view category;
  std::string_view package;
  friend auto operator<=>(const RegKeyView&, const RegKeyView&) = default;
  friend bool operator==(const RegKeyView&, const RegKeyView&) = default;
};

// A registry's entries as read once, with the lookups every row needs built
// from them. Never changed after it is made, so contexts and threads share it.
struct RegistryRead {
  explicit RegistryRead(std::vector<RegEntry> read);
  RegistryRead(const RegistryRead&) = delete;
  RegistryRead& operator=(const RegistryRead&) = delete;

  // The entry filed under the key: of several the first (lowest id), or the
  // last with `last`; none when there is none.
  const RegEntry* find(const RegKeyView& key, bool last = false) const;
  // The first entry with this remote and package, whatever its category.
  const RegEntry* find_any_category(std::string_view remote, std::string_view package) const;
  // The first entry that registers the path.
  const RegEntry* owner_of(std::string_view path) const;

  std::vector<RegEntry> entries;  // by ascending entry id

 private:
  struct KeyHash {
    std::size_t operator()(const RegKeyView& key) const noexcept;
  };
  struct Span {
    std::size_t first;
    std::size_t last;
  };
  std::unordered_map<RegKeyView, Span, KeyHash> keys_;        // positions of the first and last entry per key
  std::unordered_map<std::string_view, std::size_t> owners_;  // path -> position of its first entry
};

struct RegistryCache;

// What is read once per installation for its rows.
struct InstallCtx {
  // The registry's entries and their lookups; empty without a readable
  // registry. Shared with a RegistryCache when it came from one.
  std::shared_ptr<const RegistryRead> read = nullptr;
  std::optional<registry::Registry> registry;  // kept open for owner lookups
  exec::RunState state;
  // The resource folder, opened once so that the file checks of every row
  // need no walk of its path; -1 when it cannot be opened.
  util::UniqueFd resource_fd;

  // By ascending entry id; empty without a readable registry.
  const std::vector<RegEntry>& entries() const;

  // Never fails: each part that cannot be read is left empty.
  static InstallCtx load(const Install& install);
  // The same, with the registry's entries as `cache` kept them when the
  // registry's files are still those they were read from (registry_identity);
  // otherwise read, and kept there for the next call.
  static InstallCtx load(const Install& install, RegistryCache& cache);
};

// The registry entries of installations as last read, each with the identity
// of the files it was read from. Any thread; a lock guards it.
struct RegistryCache {
  struct Read {
    std::string identity;
    std::shared_ptr<const RegistryRead> read;
  };
  std::mutex mutex;
  std::map<std::filesystem::path, Read> by_folder;
};

// What the registry of a resource folder holds, as far as reading it goes:
// the status (device, inode, size, change times) of the database and of its
// "-wal" file, and their headers, where SQLite counts every committed change
// (the database's change counter, the WAL's salts). None when the database
// is not a readable regular file or a "-journal" file lies beside it (a
// write may be under way).
std::optional<std::string> registry_identity(const std::filesystem::path& resource_dir);

// The identity of a package in ReaPack's registry.
struct RegKey {
  std::string remote;
  std::string category;
  std::string package;
  friend auto operator<=>(const RegKey&, const RegKey&) = default;
};

// What installed_info_ctx found.
struct InstalledState {
  std::optional<InstalledInfo> installed;
  std::optional<std::string> owner;  // "<remote> / <package>" of the package that owns the files
  bool missing_files = false;
};

// REQUIRES: ctx was loaded for `install`.
InstalledState installed_info_ctx(const Catalog& catalog, const Install& install, const Component& component,
                                  InstallCtx& ctx);

// Under which (remote, category, package) ReaPack files the component; none
// for ids that are neither "ext:" nor "pkg:" ones.
std::optional<RegKey> registry_key(const Catalog& catalog, const Component& component);
// The same as views into the component, the catalog and constant texts.
std::optional<RegKeyView> registry_key_view(const Catalog& catalog, const Component& component);

// The registry entry is this component's own. ReaPack itself matches by
// remote and package whatever the category.
bool entry_matches(const Catalog& catalog, const Component& component, const RegEntry& entry);

// `files` followed by the targets of the install-side release that are not
// listed yet. The install-side release is the one whose files are looked for
// on disk: the newest stable release, or the newest pre-release when there is
// no stable one (of equal versions the later in the list).
std::vector<std::string> expected_files(const std::vector<Release>& releases, const std::vector<std::string>& files);

// A listed file is not on disk (links followed), or cannot be joined safely
// under the folder. Empty entries are passed over.
bool files_missing(const std::filesystem::path& folder, const std::vector<std::string>& files);

// Version text of every registry entry, by key; empty without a readable
// registry. Of two entries with one key the later counts.
std::map<RegKey, std::string> registry_versions(const Install& install);
// The same from entries already read (InstallCtx::entries()), so that a caller
// that loads the context reads the registry once.
std::map<RegKey, std::string> registry_versions(const std::vector<RegEntry>& entries);

// The component comes from a ReaPack index other than the two built-in ones.
bool is_third_party(const Component& component);

ComponentRow make_row(const std::vector<ProductGroup>& groups, const Component& component,
                      const std::optional<InstalledInfo>& installed, const std::optional<std::string>& owner,
                      bool missing_files, bool pinned, bool allow_pre);

// The row of a component with no installed state, no owner, not pinned.
ComponentRow placeholder_row(const Catalog& catalog, const Component& component, bool allow_pre);

}  // namespace lvkw_core::catalog
