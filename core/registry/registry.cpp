/*
 * Reads and changes ReaPack's package database through SQLite, turning rows into RegEntry values
 * and SQLite failures into registry errors. Registry::open settles what the connection may do: it
 * fixes the schema version, the flags column and, where no probe is needed, the write permission,
 * and the later calls rely on these. Queries are put together from fixed texts plus flags_read(),
 * and rows are read by column position, so texts and row readers must change together. A write
 * asks writable(), opens a transaction (or a savepoint while batch_ is set), reads the old entry,
 * checks, changes rows and ends the transaction; a failure on the way goes through abort_tx. The
 * old entry is handed back, so that a caller can put it back with restore.
 */
#include "core/registry/registry.hpp"

#include <sqlite3.h>

#include <set>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>

#include "core/util/text_case.hpp"

namespace lvkw_core::registry {

using util::sqlite::Db;
using util::sqlite::SqlError;
using util::sqlite::SqlResult;
using util::sqlite::Statement;

// UNIQUE(remote, category, package) lets find() expect one row at most, and UNIQUE on path gives a
// file a single owner. The foreign key has no cascade, so an entry's files must be deleted before
// the entry itself. Each id is an INTEGER PRIMARY KEY, SQLite's rowid, which is why
// last_insert_rowid() yields the id of a new entry.
const char* const kSchema =
    "\n"
    "CREATE TABLE entries (\n"
    "  id INTEGER PRIMARY KEY,\n"
    "  remote TEXT NOT NULL,\n"
    "  category TEXT NOT NULL,\n"
    "  package TEXT NOT NULL,\n"
    "  desc TEXT NOT NULL,\n"
    "  type INTEGER NOT NULL,\n"
    "  version TEXT NOT NULL,\n"
    "  author TEXT NOT NULL,\n"
    "  flags INTEGER DEFAULT 0,\n"
    "  UNIQUE(remote, category, package)\n"
    ");\n"
    "CREATE TABLE files (\n"
    "  id INTEGER PRIMARY KEY,\n"
    "  entry INTEGER NOT NULL,\n"
    "  path TEXT UNIQUE NOT NULL,\n"
    "  main INTEGER NOT NULL,\n"
    "  type INTEGER NOT NULL,\n"
    "  FOREIGN KEY(entry) REFERENCES entries(id)\n"
    ");\n";

namespace {

// NOMUTEX leaves out SQLite's lock per connection, so two threads must not use one connection at
// the same time. CREATE is set for existing databases too; open() returns before connecting when
// there is no file and none may be created.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
// How long a statement waits for another connection's lock, one second, before it fails and is
// reported as "locked".
constexpr int kBusyTimeoutMs = 1000;

// Entry queries take the read of their flags column from flags_read(); the
// rest of each text is fixed.
constexpr std::string_view kEntryColumns = "SELECT id, remote, category, package, desc, type, version, author, ";
// Starts with a space because the flags read is put right before it: "... author, COALESCE(flags,
// 0) FROM entries ...". The same holds for the other texts that start with FROM.
constexpr std::string_view kByKey = " FROM entries WHERE remote = ?1 AND category = ?2 AND package = ?3 LIMIT 1";
constexpr std::string_view kAllOrder = " FROM entries ORDER BY id";
// The same columns in the same order as kEntryColumns, as entry_from_row reads both. The "e." is
// needed because the joined files table has an id and a type as well.
constexpr std::string_view kOwnerColumns =
    "SELECT e.id, e.remote, e.category, e.package, e.desc, e.type, e.version, e.author, ";
constexpr std::string_view kOwnerOfFile = " FROM entries e JOIN files f ON f.entry = e.id WHERE f.path = ?1 LIMIT 1";
constexpr std::string_view kFilesOfEntry = "SELECT path, main, type FROM files WHERE entry = ?1 ORDER BY path";
// All files at once: the files table has no index on `entry`, so one query
// per entry would scan the whole table each time.
constexpr std::string_view kAllFiles = "SELECT entry, path, main, type FROM files ORDER BY entry, path";
constexpr std::string_view kPathOwner = "SELECT entry FROM files WHERE path = ?1";
// The remote, category and package stay out of the SET list: the row was found by them, so they
// already match.
constexpr std::string_view kUpdateEntry =
    "UPDATE entries SET desc = ?1, type = ?2, version = ?3, author = ?4, flags = ?5 WHERE id = ?6";
constexpr std::string_view kInsertEntry =
    "INSERT INTO entries(remote, category, package, desc, type, version, author, flags) "
    "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
constexpr std::string_view kDropFiles = "DELETE FROM files WHERE entry = ?1";
constexpr std::string_view kDropEntry = "DELETE FROM entries WHERE id = ?1";
constexpr std::string_view kInsertFile = "INSERT INTO files(entry, path, main, type) VALUES(?1, ?2, ?3, ?4)";

// The write probe: takes the write lock and gives it back at once.
constexpr const char* kProbe = "BEGIN IMMEDIATE; ROLLBACK;";

// Folds busy and locked into one fixed text, so that a passing lock reads the same whichever
// statement met it. Other failures keep SQLite's message.
Error map_sql(const SqlError& e) {
  if (e.busy_or_locked()) return Error::registry("locked");
  return Error::registry(e.message);
}

// Carries a result from the SQLite layer over to this module's error type. A void result has no
// value to move out, hence the separate branch.
template <class T>
Result<T> sql(SqlResult<T> r) {
  if (!r) return std::unexpected(map_sql(r.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

// Binds each value to the parameter of its position (from ?1).
template <class... Values>
SqlResult<void> bind_all(Statement& stmt, const Values&... values) {
  // The fold runs left to right and stops binding at the first failure: from then on r is passed
  // along unchanged, so the first error is the one returned. With no values at all it returns
  // success.
  SqlResult<void> r;
  int index = 0;
  ((r = r ? stmt.bind(++index, values) : r), ...);
  return r;
}

template <class... Values>
Result<Statement> prepare(Db& db, std::string_view text, const Values&... values) {
  auto stmt = db.prepare(text);
  if (!stmt) return std::unexpected(map_sql(stmt.error()));
  if (auto r = bind_all(*stmt, values...); !r) return std::unexpected(map_sql(r.error()));
  return std::move(*stmt);
}

// Reads the nine columns of an entry query by position, 0 for the id up to 8 for the flags. A new
// or moved column in kEntryColumns or kOwnerColumns needs the same change here.
Result<BareEntry> entry_from_row(const Statement& row) {
  BareEntry e;
  // Holds the first failure. Both lambdas do nothing once it is set, so the reads below need one
  // check at the end instead of nine.
  SqlResult<void> ok;
  auto text = [&](int column, std::string& out) {
    if (!ok) return;
    auto v = row.text(column);
    if (v) out = std::move(*v);
    else ok = std::unexpected(std::move(v.error()));
  };
  auto integer = [&](int column, std::int64_t& out) {
    if (!ok) return;
    auto v = row.int64(column);
    if (v) out = *v;
    else ok = std::unexpected(std::move(v.error()));
  };
  integer(0, e.id);
  text(1, e.remote);
  text(2, e.category);
  text(3, e.package);
  text(4, e.desc);
  integer(5, e.type);
  text(6, e.version);
  text(7, e.author);
  integer(8, e.flags);
  if (!ok) return std::unexpected(map_sql(ok.error()));
  return e;
}

// The file at columns first..first+2 (path, main, type) of the current row.
Result<RegFile> file_from_row(const Statement& row, int first) {
  // `first` is 0 for kFilesOfEntry and 1 for kAllFiles, whose column 0 holds the entry id.
  auto path = sql(row.text(first));
  if (!path) return std::unexpected(path.error());
  auto main = sql(row.int64(first + 1));
  if (!main) return std::unexpected(main.error());
  auto type = sql(row.int64(first + 2));
  if (!type) return std::unexpected(type.error());
  return RegFile{std::move(*path), *main, *type};
}

// The values are given by position, so their order must follow the fields of RegEntry. A swap of
// two neighbouring texts, such as category and package, would still compile.
RegEntry with_files(BareEntry bare, std::vector<RegFile> files) {
  return RegEntry{bare.id,   std::move(bare.remote),  std::move(bare.category), std::move(bare.package),
                  std::move(bare.desc), bare.type, std::move(bare.version), std::move(bare.author),
                  bare.flags, std::move(files)};
}

// Whether anything (of any kind) lies at `path`; an unreadable answer counts
// as present, so a doubt keeps the registry read-only.
bool entry_exists(const std::filesystem::path& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a link whose target is gone still counts as present.
  const auto st = std::filesystem::symlink_status(path, ec);
  // A missing path may show up as this error code or as the type not_found, so both are taken as
  // absent. Another error, such as denied access, gives true.
  if (ec) return ec != std::errc::no_such_file_or_directory;
  return st.type() != std::filesystem::file_type::not_found;
}

// Waits up to kBusyTimeoutMs for the lock, which is why writable() runs it on the first request
// and not while opening.
bool probe_writable(Db& db) {
  auto r = db.exec(kProbe);
  if (r) return true;
  // Only a held lock says "not now"; any other failure is left to the first
  // real write, which reports it.
  return !r.error().busy_or_locked();
}

// The entries column that holds ReaPack's flags. ReaPack 1.2.3 and earlier
// (schema 5) call it "pinned"; a table with neither reads 0. When the table
// cannot be looked at, "flags" stays and the first read reports the fault.
std::string_view find_flags_column(Db& db) {
  // table_info gives one row per column of the table, with the column's name at position 1. The
  // texts returned here are literals, so the Registry can keep the view for its whole life.
  auto stmt = db.prepare("PRAGMA table_info(entries)");
  if (!stmt) return "flags";
  bool pinned = false;
  for (;;) {
    auto row = stmt->step();
    if (!row) return "flags";
    if (!*row) break;
    const auto name = stmt->text(1);
    if (!name) continue;
    if (util::text_case::iequals_ascii(*name, "flags")) return "flags";
    // Only remembered, not returned at once: a later "flags" column wins over "pinned" when a
    // table has both.
    pinned = pinned || util::text_case::iequals_ascii(*name, "pinned");
  }
  return pinned ? "pinned" : "";
}

Result<std::int64_t> read_user_version(Db& db) {
  auto stmt = prepare(db, "PRAGMA user_version");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = sql(stmt->step());
  if (!row) return std::unexpected(row.error());
  // Without a row the version counts as 0, which open() treats like any other foreign version:
  // read-only.
  if (!*row) return 0;
  return sql(stmt->int64(0));
}

// Schema and version go in together: a crash in between must not leave a
// version-0 database with tables that ReaPack could not migrate.
Result<void> create_schema(Db& db) {
  // Takes the write lock before the first CREATE TABLE. If another connection has made the tables
  // in the meantime, that statement fails and everything here is rolled back.
  if (auto r = db.exec("BEGIN IMMEDIATE"); !r) return std::unexpected(map_sql(r.error()));
  SqlResult<void> r = db.exec(kSchema);
  // Must equal kSchemaVersion, or the next open() would take the new database for one of another
  // version and refuse to write it.
  if (r) r = db.exec("PRAGMA user_version = 6");
  if (r) r = db.exec("COMMIT");
  if (!r) {
    // SQLite ends the transaction by itself on some errors. Autocommit is then on again, and a
    // ROLLBACK would have nothing to undo.
    if (!db.autocommit()) (void)db.exec("ROLLBACK");
    return std::unexpected(map_sql(r.error()));
  }
  return {};
}

}  // namespace

std::filesystem::path Registry::db_path(const std::filesystem::path& resource_dir) {
  return resource_dir / "ReaPack" / "registry.db";
}

Result<std::optional<Registry>> Registry::open(const std::filesystem::path& resource_dir, bool create) {
  // SQLite takes a C string: a NUL would silently name another file.
  if (resource_dir.native().find('\0') != std::string::npos) {
    return std::unexpected(Error::registry("database path holds a NUL byte"));
  }
  // Absolute, so that no relative folder starting "file:" is read as a URI.
  std::error_code ec;
  const std::filesystem::path path = std::filesystem::absolute(db_path(resource_dir), ec);
  if (ec) return std::unexpected(Error::io(db_path(resource_dir), ec));

  // Settled before Db::open, which may create the file. The answer later decides between creating
  // the schema and reading the version of what is there.
  const bool exists = std::filesystem::is_regular_file(path, ec);
  if (!exists && !create) return std::optional<Registry>();

  // A "-journal" alone says nothing: ReaPack's own writes and a write of
  // ours cut short leave one behind, and the write probe tells whether a
  // transaction really holds the database.
  bool wal = false;
  if (!exists) {
    const auto folder = path.parent_path();
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(Error::io(folder, ec));
  } else {
    // Looked at before connecting: SQLite creates this file itself when it reads a database in WAL
    // mode, and our own file would then pass for somebody else's.
    wal = entry_exists(path.native() + "-wal");
  }

  auto conn = Db::open(path.native(), kOpenFlags);
  if (!conn) return std::unexpected(map_sql(conn.error()));
  Db db = std::move(*conn);
  // Set before the other statements, so that they too wait for a short lock instead of failing at
  // once.
  if (auto r = sql(db.busy_timeout(kBusyTimeoutMs)); !r) return std::unexpected(r.error());
  // SQLite keeps this setting per connection and ignores a change inside a transaction, so it is
  // made here, before any transaction starts.
  if (auto r = sql(db.exec("PRAGMA foreign_keys = 1")); !r) return std::unexpected(r.error());

  if (!exists) {
    if (auto r = create_schema(db); !r) return std::unexpected(r.error());
    // Writable without a probe, since the schema has just been written; "flags" is the column name
    // in kSchema.
    return std::optional<Registry>(Registry(std::move(db), true, "flags", false));
  }

  auto version = read_user_version(db);
  if (!version) return std::unexpected(version.error());
  std::optional<bool> writable;  // decided by the probe when first asked
  if (*version != kSchemaVersion) {
    // Makes SQLite itself refuse changes on this connection, in addition to the writable() check.
    // A version 5 database, for example, can be read but not changed.
    if (auto r = sql(db.exec("PRAGMA query_only = 1")); !r) return std::unexpected(r.error());
    writable = false;
  } else if (wal) {
    // Read-only as well, but other_schema() stays false, so a caller can tell this state, which
    // may pass, from a foreign version.
    writable = false;
  }
  const std::string_view flags = find_flags_column(db);
  return std::optional<Registry>(Registry(std::move(db), writable, flags, *version != kSchemaVersion));
}

bool Registry::writable() {
  if (!writable_) writable_ = probe_writable(conn_);
  return *writable_;
}

std::string Registry::flags_read(std::string_view table) const {
  // A constant stands in for the missing column, so that the result still has nine columns and
  // entry_from_row needs no special case.
  if (flags_column_.empty()) return "0";
  // With table "e." and column "pinned" this gives "COALESCE(e.pinned, 0)", which turns NULL into
  // 0.
  return fmt::format("COALESCE({}{}, 0)", table, flags_column_);
}

// ---- reading ---------------------------------------------------------------------

Result<std::vector<RegFile>> Registry::load_files(std::int64_t entry_id) {
  auto stmt = prepare(conn_, kFilesOfEntry, entry_id);
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<RegFile> files;
  for (;;) {
    auto row = sql(stmt->step());
    if (!row) return std::unexpected(row.error());
    // An entry without files gives an empty list, not an error.
    if (!*row) return files;
    auto file = file_from_row(*stmt, 0);
    if (!file) return std::unexpected(file.error());
    files.push_back(std::move(*file));
  }
}

Result<RegEntry> Registry::finish_entry(BareEntry bare) {
  auto files = load_files(bare.id);
  if (!files) return std::unexpected(files.error());
  return with_files(std::move(bare), std::move(*files));
}

Result<std::optional<RegEntry>> Registry::load_one(std::string_view text,
                                                   const std::vector<std::string_view>& params) {
  // Kept outside the block below, so that the entry's statement is gone before finish_entry runs
  // the query for the files.
  std::optional<BareEntry> bare;
  {
    auto stmt = conn_.prepare(text);
    if (!stmt) return std::unexpected(map_sql(stmt.error()));
    for (std::size_t i = 0; i < params.size(); ++i) {
      // SQLite counts parameters from 1, so params[0] goes to ?1.
      if (auto r = sql(stmt->bind(static_cast<int>(i + 1), params[i])); !r) return std::unexpected(r.error());
    }
    auto row = sql(stmt->step());
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<RegEntry>();
    auto e = entry_from_row(*stmt);
    if (!e) return std::unexpected(e.error());
    bare = std::move(*e);
  }
  auto entry = finish_entry(std::move(*bare));
  if (!entry) return std::unexpected(entry.error());
  return std::optional<RegEntry>(std::move(*entry));
}

Result<std::optional<RegEntry>> Registry::find(std::string_view remote, std::string_view category,
                                               std::string_view package) {
  const std::string text = fmt::format("{}{}{}", kEntryColumns, flags_read(""), kByKey);
  return load_one(text, {remote, category, package});
}

// Needs two queries however many entries there are: first the entries with empty file lists, then
// the files, handed out by entry id.
Result<std::vector<RegEntry>> Registry::entries() {
  std::vector<RegEntry> out;
  {
    auto stmt = conn_.prepare(fmt::format("{}{}{}", kEntryColumns, flags_read(""), kAllOrder));
    if (!stmt) return std::unexpected(map_sql(stmt.error()));
    for (;;) {
      auto row = sql(stmt->step());
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      auto e = entry_from_row(*stmt);
      if (!e) return std::unexpected(e.error());
      out.push_back(with_files(std::move(*e), {}));
    }
  }
  // Points into the elements of `out`, so `out` must not grow from here on: a reallocation would
  // leave the pointers dangling.
  std::unordered_map<std::int64_t, std::vector<RegFile>*> by_id;
  by_id.reserve(out.size());
  for (RegEntry& e : out) by_id.emplace(e.id, &e.files);

  auto stmt = conn_.prepare(kAllFiles);
  if (!stmt) return std::unexpected(map_sql(stmt.error()));
  for (;;) {
    auto row = sql(stmt->step());
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    // A file of no entry belongs to nobody and is never read, whatever its
    // "entry" holds (an entry id is always an integer).
    const auto entry = stmt->int64(0);
    // An "entry" value that cannot be read as an integer skips the row instead of failing the
    // whole list.
    if (!entry) continue;
    const auto it = by_id.find(*entry);
    if (it == by_id.end()) continue;
    auto file = file_from_row(*stmt, 1);
    if (!file) return std::unexpected(file.error());
    // Appending is enough to keep each list ordered by path, since kAllFiles sorts by entry and
    // then by path.
    it->second->push_back(std::move(*file));
  }
  return out;
}

Result<std::optional<RegEntry>> Registry::owner_of(std::string_view path) {
  return load_one(fmt::format("{}{}{}", kOwnerColumns, flags_read("e."), kOwnerOfFile), {path});
}

// Looks at the files table alone, unlike owner_of, which joins the entry. A files row whose entry
// is gone therefore still counts as owned, and upsert_tx refuses its path.
Result<std::optional<std::int64_t>> Registry::path_owner(std::string_view path) {
  auto stmt = prepare(conn_, kPathOwner, path);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = sql(stmt->step());
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::int64_t>();
  auto id = sql(stmt->int64(0));
  if (!id) return std::unexpected(id.error());
  return std::optional<std::int64_t>(*id);
}

// ---- writing ---------------------------------------------------------------------

Error Registry::abort_tx(Error failure) {
  // ROLLBACK TO undoes this write but leaves the savepoint on SQLite's stack, so RELEASE has to
  // follow; earlier writes of the batch stay. Outside a batch the transaction may never have
  // begun, hence the autocommit check. Errors of the rollback are dropped so that the caller sees
  // the first failure.
  if (batch_) {
    (void)conn_.exec("ROLLBACK TO lvkw_step; RELEASE lvkw_step");
  } else if (!conn_.autocommit()) {
    (void)conn_.exec("ROLLBACK");
  }
  return failure;
}

// IMMEDIATE takes the write lock before anything is read, so no other connection can change the
// rows between the checks and the writes based on them. Inside a batch the lock is already held,
// and SQLite does not nest BEGIN, hence the savepoint.
Result<void> Registry::begin_tx() { return sql(conn_.exec(batch_ ? "SAVEPOINT lvkw_step" : "BEGIN IMMEDIATE")); }

// RELEASE merely merges the write into the batch's transaction; COMMIT makes it last.
Result<void> Registry::end_tx() { return sql(conn_.exec(batch_ ? "RELEASE lvkw_step" : "COMMIT")); }

Result<void> Registry::begin_batch() {
  // A second call succeeds and changes nothing. Batches do not nest: the first commit_batch ends
  // the one that is open.
  if (batch_) return {};
  if (!writable()) return std::unexpected(Error::registry("read-only"));
  // Each write's savepoint keeps its statement journal in memory, not in a
  // temporary file.
  if (auto r = sql(conn_.exec("PRAGMA temp_store = MEMORY")); !r) return r;
  if (auto r = sql(conn_.exec("BEGIN IMMEDIATE")); !r) {
    if (!conn_.autocommit()) (void)conn_.exec("ROLLBACK");
    return r;
  }
  // Set once BEGIN has succeeded, because it switches begin_tx, end_tx and abort_tx over to
  // savepoints.
  batch_ = true;
  return {};
}

Result<void> Registry::commit_batch() {
  if (!batch_) return {};
  // Cleared before the commit, so that later writes open their own transactions whether or not it
  // succeeds.
  batch_ = false;
  auto r = sql(conn_.exec("COMMIT"));
  // A COMMIT that fails, for example on a lock, can leave the transaction open, and the next BEGIN
  // would then fail.
  if (!r && !conn_.autocommit()) (void)conn_.exec("ROLLBACK");
  return r;
}

Result<std::optional<RegEntry>> Registry::upsert(const plan::RegSpec& spec) { return write_entry(spec, false); }

Result<std::optional<RegEntry>> Registry::restore(const plan::RegSpec& spec) { return write_entry(spec, true); }

Result<std::optional<RegEntry>> Registry::write_entry(const plan::RegSpec& spec, bool exact_flags) {
  if (!writable()) return std::unexpected(Error::registry("read-only"));
  if (auto r = begin_tx(); !r) return std::unexpected(abort_tx(r.error()));
  // upsert_tx ends the transaction itself on success. On failure, a failed end_tx included, it
  // just returns the error and leaves the rollback to abort_tx.
  auto result = upsert_tx(spec, exact_flags);
  if (!result) return std::unexpected(abort_tx(result.error()));
  return result;
}

Result<std::optional<RegEntry>> Registry::upsert_tx(const plan::RegSpec& spec, bool exact_flags) {
  // Checked up front because a repeated path would otherwise hit the UNIQUE rule during the
  // inserts and be reported as "foreign path". The views point into spec.files, which outlives the
  // set.
  std::set<std::string_view> seen;
  for (const plan::RegSpecFile& f : spec.files) {
    if (!seen.insert(f.path).second) return std::unexpected(Error::registry(fmt::format("duplicate path: {}", f.path)));
  }

  // Read before any change: it supplies the id and the flags for the update and is what the caller
  // gets back.
  auto previous = find(spec.remote, spec.category, spec.package);
  if (!previous) return std::unexpected(previous.error());

  for (const plan::RegSpecFile& f : spec.files) {
    auto owner = path_owner(f.path);
    if (!owner) return std::unexpected(owner.error());
    // A path passes when nobody owns it or this entry does. For entry 7, a path owned by 7 is fine
    // and one owned by 9 fails; for a new entry, any owner is foreign.
    if (*owner && (!*previous || **owner != (*previous)->id)) {
      return std::unexpected(Error::registry(fmt::format("foreign path: {}", f.path)));
    }
  }

  std::int64_t id = 0;
  if (!*previous) {
    auto stmt = prepare(conn_, kInsertEntry, spec.remote, spec.category, spec.package, spec.desc, spec.kind,
                        spec.version, spec.author, spec.flags);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto r = sql(stmt->run()); !r) return std::unexpected(r.error());
    // Must be read right after this insert, as the inserts into files below change the value.
    id = conn_.last_insert_rowid();
  } else {
    // The row is updated in place, so the entry keeps its id. With stored flags 1 and spec flags
    // 2, upsert writes 1 | 2 = 3, while restore writes 2.
    id = (*previous)->id;
    // ReaPack's flags are kept: ours only add bits (a restore puts back
    // exactly what was there).
    auto stmt = prepare(conn_, kUpdateEntry, spec.desc, spec.kind, spec.version, spec.author,
                        exact_flags ? spec.flags : spec.flags | (*previous)->flags, id);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto r = sql(stmt->run()); !r) return std::unexpected(r.error());
  }

  {
    // All old rows go before the new ones come in. Paths missing from the spec disappear this way,
    // and those that stay do not clash with their own old rows.
    auto stmt = prepare(conn_, kDropFiles, id);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto r = sql(stmt->run()); !r) return std::unexpected(r.error());
  }
  for (const plan::RegSpecFile& f : spec.files) {
    auto stmt = prepare(conn_, kInsertFile, id, f.path, f.main, f.type);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto r = stmt->run(); !r) {
      // Reports a broken table rule with the path being inserted, in the same words as the
      // ownership check above.
      if (r.error().primary() == SQLITE_CONSTRAINT) {
        return std::unexpected(Error::registry(fmt::format("foreign path: {}", f.path)));
      }
      return std::unexpected(map_sql(r.error()));
    }
  }

  // Ended in here and not by the caller, so that a failed commit takes the same way to abort_tx as
  // any other error.
  if (auto r = end_tx(); !r) return std::unexpected(r.error());
  return std::move(*previous);
}

Result<std::optional<RegEntry>> Registry::remove(std::string_view remote, std::string_view category,
                                                 std::string_view package) {
  if (!writable()) return std::unexpected(Error::registry("read-only"));
  if (auto r = begin_tx(); !r) return std::unexpected(abort_tx(r.error()));
  auto result = remove_tx(remote, category, package);
  if (!result) return std::unexpected(abort_tx(result.error()));
  return result;
}

Result<std::optional<RegEntry>> Registry::remove_tx(std::string_view remote, std::string_view category,
                                                    std::string_view package) {
  auto entry = find(remote, category, package);
  if (!entry) return std::unexpected(entry.error());
  // An entry that does not exist is no error: nothing is deleted and the caller gets none.
  if (*entry) {
    // Files first: they refer to the entry.
    for (std::string_view text : {kDropFiles, kDropEntry}) {
      auto stmt = prepare(conn_, text, (*entry)->id);
      if (!stmt) return std::unexpected(stmt.error());
      if (auto r = sql(stmt->run()); !r) return std::unexpected(r.error());
    }
  }
  // Runs even when nothing was deleted, because remove() has already opened a transaction or
  // savepoint that must be closed.
  if (auto r = end_tx(); !r) return std::unexpected(r.error());
  return std::move(*entry);
}

}  // namespace lvkw_core::registry
