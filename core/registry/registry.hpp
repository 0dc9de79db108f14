// ReaPack's registry database ("ReaPack/registry.db" in a resource folder):
// which packages ReaPack installed and which files each one owns. The
// database belongs to ReaPack, so this module touches only the tables
// "entries" and "files", creates the schema only where no database exists,
// never writes a database of another schema version, and backs off whenever
// another process (ReaPack inside a running REAPER) may be using the file.
//
// Thread-safety: a Registry is used by one thread at a time; each caller
// opens its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/plan/plan.hpp"
#include "core/util/sqlite.hpp"

namespace lvkw_core::registry {

// The one schema version this module writes to.
inline constexpr std::int64_t kSchemaVersion = 6;

// The schema a new database receives, as ReaPack itself creates it.
extern const char* const kSchema;

// One "entries" row without its files.
struct BareEntry {
  std::int64_t id = 0;
  std::string remote;
  std::string category;
  std::string package;
  std::string desc;
  std::int64_t type = 0;
  std::string version;
  std::string author;
  std::int64_t flags = 0;  // a NULL column reads as 0

  friend bool operator==(const BareEntry&, const BareEntry&) = default;
};

// One "files" row of an entry.
struct RegFile {
  std::string path;
  std::int64_t main = 0;  // action-list section mask
  std::int64_t type = 0;

  friend bool operator==(const RegFile&, const RegFile&) = default;
};

// An entry with its files, ordered by path (byte order).
struct RegEntry {
  std::int64_t id = 0;
  std::string remote;
  std::string category;
  std::string package;
  std::string desc;
  std::int64_t type = 0;
  std::string version;
  std::string author;
  std::int64_t flags = 0;
  std::vector<RegFile> files;

  friend bool operator==(const RegEntry&, const RegEntry&) = default;
};

class Registry {
 public:
  // The database of `resource_dir`. None when it does not exist and `create`
  // is false (nothing is created then). A new database gets the schema and
  // version 6 in one transaction. An existing one is read-only when its
  // version is not 6 or SQLite's "-wal" file lies beside it. Opening takes
  // no write lock: reading callers never wait for ReaPack's transactions.
  static Result<std::optional<Registry>> open(const std::filesystem::path& resource_dir, bool create);

  // The path of the database below a resource folder.
  static std::filesystem::path db_path(const std::filesystem::path& resource_dir);

  // Whether upsert and remove may write. The first call on a version-6
  // database runs the write probe (take the write lock and give it back at
  // once), waiting up to the busy timeout when another connection holds it;
  // the answer then stays for the life of the Registry. A leftover "-journal"
  // does not matter: SQLite rolls a hot journal back once it holds the lock.
  bool writable();

  // Whether the database holds a schema version other than 6: then it is
  // read-only for good, while a lock or a "-wal" file may go away.
  bool other_schema() const { return other_schema_; }

  Result<std::optional<RegEntry>> find(std::string_view remote, std::string_view category,
                                       std::string_view package);
  // All entries ordered by id, each with its files.
  Result<std::vector<RegEntry>> entries();
  // The entry owning a files row with exactly this path.
  Result<std::optional<RegEntry>> owner_of(std::string_view path);

  // Writes `spec` with exactly its files, in one transaction; returns the
  // entry as it was before (none when it is new). Stored flags become the OR
  // of the old and the new ones. A path listed twice ("duplicate path: {}")
  // or owned by another entry ("foreign path: {}") fails and changes nothing.
  Result<std::optional<RegEntry>> upsert(const plan::RegSpec& spec);
  // upsert, but the stored flags become exactly those given: how undo puts
  // back an entry as it was before a run.
  Result<std::optional<RegEntry>> restore(const plan::RegSpec& spec);
  // Removes an entry and its files; returns what was removed.
  Result<std::optional<RegEntry>> remove(std::string_view remote, std::string_view category,
                                         std::string_view package);

  // Between these two, upserts, restores and removes share one transaction
  // (each still all or nothing on its own), so that many of them cost one
  // commit: nothing they change is seen by others, or kept after a crash,
  // before commit_batch. Registry "read-only" when the database may not be
  // written. A failed commit leaves the database as it was before the batch.
  // Closing the Registry inside a batch rolls the batch back.
  Result<void> begin_batch();
  Result<void> commit_batch();

 private:
  Registry(util::sqlite::Db conn, std::optional<bool> writable, std::string_view flags_column, bool other_schema)
      : conn_(std::move(conn)), writable_(writable), flags_column_(flags_column), other_schema_(other_schema) {}

  // The read of column 8 (flags) for entries aliased `table` ("" or "e.").
  std::string flags_read(std::string_view table) const;

  Result<std::optional<RegEntry>> load_one(std::string_view sql, const std::vector<std::string_view>& params);
  Result<RegEntry> finish_entry(BareEntry bare);
  Result<std::vector<RegFile>> load_files(std::int64_t entry_id);
  Result<std::optional<std::int64_t>> path_owner(std::string_view path);
  Result<std::optional<RegEntry>> write_entry(const plan::RegSpec& spec, bool exact_flags);
  Result<std::optional<RegEntry>> upsert_tx(const plan::RegSpec& spec, bool exact_flags);
  Result<std::optional<RegEntry>> remove_tx(std::string_view remote, std::string_view category,
                                            std::string_view package);
  // One write's transaction (a savepoint inside a batch), and its end.
  Result<void> begin_tx();
  Result<void> end_tx();
  // Rolls back an open transaction after a failure; returns the failure.
  Error abort_tx(Error failure);

  util::sqlite::Db conn_;
  std::optional<bool> writable_;  // none until the write probe has run
  // "flags", "pinned" (schema 5) or "" when the entries table has neither.
  std::string_view flags_column_;
  bool other_schema_ = false;
  bool batch_ = false;
};

}  // namespace lvkw_core::registry
