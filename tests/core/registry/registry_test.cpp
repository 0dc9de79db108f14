#include "core/registry/registry.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include <fmt/format.h>

#include "tests/support/temp_dir.hpp"

namespace lvkw_core::registry {
namespace {

namespace fs = std::filesystem;
using plan::RegSpec;
using util::sqlite::Db;

// A second connection, as ReaPack inside REAPER would hold one.
Db raw(const fs::path& path) {
  auto db = Db::open(path.native(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(db.has_value());
  return std::move(*db);
}

void exec(Db& db, const char* sql) {
  auto r = db.exec(sql);
  ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().message;
}

// Every row of both tables, with the storage class of each value.
std::string dump(const fs::path& path) {
  Db db = raw(path);
  std::string out;
  for (const char* sql : {"SELECT * FROM entries ORDER BY id", "SELECT * FROM files ORDER BY id"}) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db.handle(), sql, -1, &stmt, nullptr) != SQLITE_OK) return "prepare failed";
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const auto* text = sqlite3_column_text(stmt, i);
        out += std::to_string(sqlite3_column_type(stmt, i)) + ":" +
               (text ? reinterpret_cast<const char*>(text) : "NULL") + "|";
      }
      out += "\n";
    }
    sqlite3_finalize(stmt);
    out += "--\n";
  }
  return out;
}

Registry open_writable(const fs::path& dir) {
  auto r = Registry::open(dir, true);
  EXPECT_TRUE(r.has_value()) << r.error().message();
  EXPECT_TRUE(r->has_value());
  EXPECT_TRUE((*r)->writable());
  return std::move(**r);
}

RegSpec spec(std::string package, std::int64_t flags, std::vector<plan::RegSpecFile> files) {
  return RegSpec{.remote = "ReaTeam Scripts",
                 .category = "Items",
                 .package = std::move(package),
                 .desc = "desc",
                 .kind = 2,
                 .version = "1.0",
                 .author = "me",
                 .flags = flags,
                 .files = std::move(files)};
}

TEST(RegistryTest, MissingDatabaseWithoutCreateIsNone) {
  lvkw_test::TempDir tmp;
  auto r = Registry::open(tmp.path(), false);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_FALSE(r->has_value());
  EXPECT_FALSE(fs::exists(tmp / "ReaPack"));
}

TEST(RegistryTest, NewDatabaseGetsTheSchemaAndVersionSix) {
  lvkw_test::TempDir tmp;
  Registry reg = open_writable(tmp.path());
  auto all = reg.entries();
  ASSERT_TRUE(all.has_value());
  EXPECT_TRUE(all->empty());

  Db db = raw(Registry::db_path(tmp.path()));
  auto version = db.prepare("PRAGMA user_version");
  ASSERT_TRUE(version && version->step().value_or(false));
  EXPECT_EQ(version->int64(0).value_or(-1), 6);
  // SQLite keeps each CREATE statement as written, without its ";".
  auto tables = db.prepare("SELECT sql FROM sqlite_master WHERE type = 'table' ORDER BY rowid");
  ASSERT_TRUE(tables.has_value());
  std::string schema = "\n";
  while (tables->step().value_or(false)) schema += tables->text(0).value_or("?") + ";\n";
  EXPECT_EQ(schema,
            "\nCREATE TABLE entries (\n  id INTEGER PRIMARY KEY,\n  remote TEXT NOT NULL,\n"
            "  category TEXT NOT NULL,\n  package TEXT NOT NULL,\n  desc TEXT NOT NULL,\n"
            "  type INTEGER NOT NULL,\n  version TEXT NOT NULL,\n  author TEXT NOT NULL,\n"
            "  flags INTEGER DEFAULT 0,\n  UNIQUE(remote, category, package)\n);\n"
            "CREATE TABLE files (\n  id INTEGER PRIMARY KEY,\n  entry INTEGER NOT NULL,\n"
            "  path TEXT UNIQUE NOT NULL,\n  main INTEGER NOT NULL,\n  type INTEGER NOT NULL,\n"
            "  FOREIGN KEY(entry) REFERENCES entries(id)\n);\n");
  EXPECT_EQ(schema, kSchema);
}

TEST(RegistryTest, OtherSchemaVersionOpensReadOnly) {
  lvkw_test::TempDir tmp;
  const fs::path path = Registry::db_path(tmp.path());
  fs::create_directories(path.parent_path());
  {
    Db db = raw(path);
    exec(db, kSchema);
    exec(db, "INSERT INTO entries VALUES(1, 'r', 'c', 'p', 'd', 1, '1.0', 'a', 0); PRAGMA user_version = 5;");
  }
  const std::string before = dump(path);
  auto r = Registry::open(tmp.path(), true);
  ASSERT_TRUE(r && r->has_value());
  Registry& reg = **r;
  EXPECT_FALSE(reg.writable());
  auto found = reg.find("r", "c", "p");
  ASSERT_TRUE(found && found->has_value());
  EXPECT_EQ((*found)->version, "1.0");
  for (const auto& failure : {reg.upsert(spec("p", 0, {})), reg.remove("r", "c", "p")}) {
    ASSERT_FALSE(failure.has_value());
    EXPECT_EQ(failure.error().message(), "registry: read-only");
  }
  EXPECT_EQ(dump(path), before);
}

// Databases ReaPack or another program made: version 5 calls the flags
// column "pinned"; a version-6 schema may be written in any layout.
TEST(RegistryTest, ReadsSchemasWrittenElsewhere) {
  const std::string files =
      "CREATE TABLE files (id INTEGER PRIMARY KEY, entry INTEGER NOT NULL, path TEXT UNIQUE NOT NULL, "
      "main INTEGER NOT NULL, type INTEGER NOT NULL, FOREIGN KEY(entry) REFERENCES entries(id));\n";
  auto entries = [](std::string_view flags) {
    return fmt::format(
        "CREATE TABLE entries (id INTEGER PRIMARY KEY, remote TEXT NOT NULL, category TEXT NOT NULL, "
        "package TEXT NOT NULL, desc TEXT NOT NULL, type INTEGER NOT NULL, version TEXT NOT NULL, "
        "author TEXT NOT NULL, {}UNIQUE(remote, category, package));\n",
        flags);
  };
  struct Case {
    std::string what;
    std::string schema;
    int version;
    std::string flags_value;  // SQL for the ninth column, "" when there is none
    std::int64_t flags;
    bool writable;
  };
  const std::vector<Case> cases = {
      {"version 5", entries("pinned INTEGER, ") + files, 5, "1", 1, false},
      {"version 5, NULL pinned", entries("pinned INTEGER, ") + files, 5, "NULL", 0, false},
      {"version 5 without the column", entries("") + files, 5, "", 0, false},
      {"version 6, one line per table", entries("FLAGS INTEGER DEFAULT 0, ") + files, 6, "2", 2, true},
      {"version 6, other white space",
       "CREATE TABLE \"entries\"(\tid INTEGER PRIMARY KEY,remote TEXT NOT NULL,category TEXT NOT NULL,"
       "package TEXT NOT NULL,desc TEXT NOT NULL,type INTEGER NOT NULL,version TEXT NOT NULL,"
       "author TEXT NOT NULL,\n\n      flags INTEGER DEFAULT 0,UNIQUE(remote,category,package)) ;"
       "CREATE TABLE files(id INTEGER PRIMARY KEY,entry INTEGER NOT NULL,path TEXT UNIQUE NOT NULL,"
       "main INTEGER NOT NULL,type INTEGER NOT NULL,FOREIGN KEY(entry) REFERENCES entries(id))",
       6, "2", 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lvkw_test::TempDir tmp;
    const fs::path path = Registry::db_path(tmp.path());
    fs::create_directories(path.parent_path());
    {
      Db db = raw(path);
      exec(db, c.schema.c_str());
      const std::string fill = fmt::format(
          "INSERT INTO entries VALUES(1, 'r', 'c', 'p', 'd', 1, '1.0', 'a'{}{});"
          "INSERT INTO files VALUES(1, 1, 'Scripts/p.lua', 1, 1); PRAGMA user_version = {};",
          c.flags_value.empty() ? "" : ", ", c.flags_value, c.version);
      exec(db, fill.c_str());
    }
    const std::string before = dump(path);
    auto r = Registry::open(tmp.path(), false);
    ASSERT_TRUE(r && r->has_value()) << (r ? "" : r.error().message());
    Registry& reg = **r;

    const RegEntry stored{1, "r", "c", "p", "d", 1, "1.0", "a", c.flags, {{"Scripts/p.lua", 1, 1}}};
    auto all = reg.entries();
    ASSERT_TRUE(all.has_value()) << all.error().message();
    EXPECT_EQ(*all, std::vector<RegEntry>{stored});
    auto found = reg.find("r", "c", "p");
    ASSERT_TRUE(found && found->has_value()) << (found ? "" : found.error().message());
    EXPECT_EQ(**found, stored);
    auto owner = reg.owner_of("Scripts/p.lua");
    ASSERT_TRUE(owner && owner->has_value()) << (owner ? "" : owner.error().message());
    EXPECT_EQ(**owner, stored);

    EXPECT_EQ(reg.writable(), c.writable);
    RegSpec update = spec("p", 4, {{"Scripts/p.lua", 1, 1}});
    update.remote = "r";
    update.category = "c";
    const auto written = reg.upsert(update);
    if (c.writable) {
      ASSERT_TRUE(written && written->has_value()) << (written ? "" : written.error().message());
      EXPECT_EQ(**written, stored);
      EXPECT_EQ(reg.find("r", "c", "p").value()->flags, c.flags | 4);
    } else {
      ASSERT_FALSE(written.has_value());
      EXPECT_EQ(written.error().message(), "registry: read-only");
      EXPECT_EQ(dump(path), before);
    }
  }
}

TEST(RegistryTest, EmptyFileOpensReadOnlyAndFailsToRead) {
  lvkw_test::TempDir tmp;
  tmp.write("ReaPack/registry.db", "");
  auto r = Registry::open(tmp.path(), true);
  ASSERT_TRUE(r && r->has_value());
  EXPECT_FALSE((*r)->writable());
  const auto all = (*r)->entries();
  ASSERT_FALSE(all.has_value());
  EXPECT_EQ(all.error().message(), "registry: no such table: entries");
}

TEST(RegistryTest, WalFileMeansReadOnly) {
  lvkw_test::TempDir tmp;
  { open_writable(tmp.path()); }
  tmp.write("ReaPack/registry.db-wal", "");
  auto r = Registry::open(tmp.path(), false);
  ASSERT_TRUE(r && r->has_value());
  EXPECT_FALSE((*r)->writable());
  EXPECT_TRUE((*r)->entries().has_value());
}

// A "-journal" decides nothing by itself: the write probe does.
TEST(RegistryTest, JournalFileLeavesItToTheProbe) {
  // Left over from a finished write (zeroed header): nobody holds the
  // database, so it is writable and the write goes through.
  {
    lvkw_test::TempDir tmp;
    { open_writable(tmp.path()); }
    tmp.write("ReaPack/registry.db-journal", std::string(512, '\0'));
    auto r = Registry::open(tmp.path(), false);
    ASSERT_TRUE(r && r->has_value());
    Registry& reg = **r;
    EXPECT_TRUE(reg.writable());
    ASSERT_TRUE(reg.upsert(spec("p", 0, {{"a", 1, 0}})).has_value());
    EXPECT_TRUE(reg.find("ReaTeam Scripts", "Items", "p").value().has_value());
  }
  // The journal of a write transaction another connection has open.
  {
    lvkw_test::TempDir tmp;
    { open_writable(tmp.path()); }
    const fs::path path = Registry::db_path(tmp.path());
    Db other = raw(path);
    exec(other, "BEGIN IMMEDIATE; INSERT INTO entries VALUES(1, 'r', 'c', 'p', 'd', 1, '1.0', 'a', 0);");
    ASSERT_TRUE(fs::exists(path.native() + "-journal"));
    auto r = Registry::open(tmp.path(), false);
    ASSERT_TRUE(r && r->has_value());
    Registry& reg = **r;
    auto all = reg.entries();
    ASSERT_TRUE(all.has_value()) << all.error().message();
    EXPECT_TRUE(all->empty());  // the other transaction is not committed
    EXPECT_FALSE(reg.writable());
    const auto refused = reg.upsert(spec("p", 0, {}));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "registry: read-only");
    exec(other, "ROLLBACK");
  }
}

TEST(RegistryTest, WriteLockHeldElsewhere) {
  lvkw_test::TempDir tmp;
  { open_writable(tmp.path()); }
  Db other = raw(Registry::db_path(tmp.path()));

  // Asked while the lock is held: the probe waits out the busy timeout, then
  // gives up, and the answer stays.
  exec(other, "BEGIN IMMEDIATE");
  auto locked = Registry::open(tmp.path(), false);
  ASSERT_TRUE(locked && locked->has_value());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE((*locked)->writable());
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_TRUE((*locked)->entries().has_value());
  exec(other, "ROLLBACK");
  EXPECT_FALSE((*locked)->writable());

  // Taken after opening: writes report the lock and change nothing.
  Registry reg = open_writable(tmp.path());
  exec(other, "BEGIN IMMEDIATE");
  for (const auto& failure : {reg.upsert(spec("p", 0, {{"a", 1, 0}})), reg.remove("r", "c", "p")}) {
    ASSERT_FALSE(failure.has_value());
    EXPECT_EQ(failure.error().message(), "registry: locked");
  }
  exec(other, "ROLLBACK");
  EXPECT_TRUE(reg.upsert(spec("p", 0, {{"a", 1, 0}})).has_value());
}

// Reading callers open and read while ReaPack holds its write transaction,
// without running the probe: had it run, it would have found the lock and
// fixed the registry read-only.
TEST(RegistryTest, ReadsRunNoWriteProbe) {
  lvkw_test::TempDir tmp;
  {
    Registry reg = open_writable(tmp.path());
    ASSERT_TRUE(reg.upsert(spec("p", 3, {{"Scripts/p.lua", 1, 0}})).has_value());
  }
  Db other = raw(Registry::db_path(tmp.path()));
  exec(other, "BEGIN IMMEDIATE");
  auto r = Registry::open(tmp.path(), false);
  ASSERT_TRUE(r && r->has_value()) << (r ? "" : r.error().message());
  Registry& reg = **r;
  const RegEntry stored{1, "ReaTeam Scripts", "Items", "p", "desc", 2, "1.0", "me", 3, {{"Scripts/p.lua", 1, 0}}};
  auto all = reg.entries();
  ASSERT_TRUE(all.has_value()) << all.error().message();
  EXPECT_EQ(*all, std::vector<RegEntry>{stored});
  auto found = reg.find("ReaTeam Scripts", "Items", "p");
  ASSERT_TRUE(found && found->has_value());
  EXPECT_EQ(**found, stored);
  auto owner = reg.owner_of("Scripts/p.lua");
  ASSERT_TRUE(owner && owner->has_value());
  EXPECT_EQ(**owner, stored);
  exec(other, "ROLLBACK");
  EXPECT_TRUE(reg.writable());
}

TEST(RegistryTest, UpsertStoresReplacesAndReturnsThePrevious) {
  lvkw_test::TempDir tmp;
  Registry reg = open_writable(tmp.path());

  auto first = reg.upsert(spec("one", 1, {{"Scripts/b.lua", 1, 0}, {"Scripts/a.lua", 0, 0}}));
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_FALSE(first->has_value());
  ASSERT_TRUE(reg.upsert(spec("two", 0, {{"Scripts/c.lua", 0, 0}})).has_value());

  const RegEntry stored{1, "ReaTeam Scripts", "Items", "one", "desc", 2, "1.0", "me", 1,
                        {{"Scripts/a.lua", 0, 0}, {"Scripts/b.lua", 1, 0}}};
  auto found = reg.find("ReaTeam Scripts", "Items", "one");
  ASSERT_TRUE(found && found->has_value());
  EXPECT_EQ(**found, stored);

  RegSpec update = spec("one", 2, {{"Scripts/d.lua", 4, 3}});
  update.version = "2.0";
  update.desc = "new";
  auto second = reg.upsert(update);
  ASSERT_TRUE(second && second->has_value());
  EXPECT_EQ(**second, stored);

  const RegEntry updated{1, "ReaTeam Scripts", "Items", "one", "new", 2, "2.0", "me", 3, {{"Scripts/d.lua", 4, 3}}};
  auto all = reg.entries();
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0], updated);
  EXPECT_EQ((*all)[1].package, "two");

  auto owner = reg.owner_of("Scripts/d.lua");
  ASSERT_TRUE(owner && owner->has_value());
  EXPECT_EQ(**owner, updated);
  for (const char* gone : {"Scripts/a.lua", "Scripts/nothing.lua"}) {
    auto none = reg.owner_of(gone);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value()) << gone;
  }
  auto missing = reg.find("ReaTeam Scripts", "Items", "three");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());

  // An empty file list drops the entry's files and keeps the entry.
  ASSERT_TRUE(reg.upsert(spec("one", 0, {})).has_value());
  found = reg.find("ReaTeam Scripts", "Items", "one");
  ASSERT_TRUE(found && found->has_value());
  EXPECT_TRUE((*found)->files.empty());
  EXPECT_EQ((*found)->flags, 3);
}

TEST(RegistryTest, RefusedPathsLeaveTheDatabaseUnchanged) {
  lvkw_test::TempDir tmp;
  Registry reg = open_writable(tmp.path());
  ASSERT_TRUE(reg.upsert(spec("one", 0, {{"Scripts/a.lua", 0, 0}})).has_value());
  ASSERT_TRUE(reg.upsert(spec("two", 0, {{"Scripts/b.lua", 0, 0}})).has_value());
  const std::string before = dump(Registry::db_path(tmp.path()));

  struct Case {
    RegSpec spec;
    std::string error;
  };
  const std::vector<Case> cases = {
      {spec("three", 0, {{"Scripts/c.lua", 0, 0}, {"Scripts/c.lua", 1, 0}}), "registry: duplicate path: Scripts/c.lua"},
      {spec("one", 0, {{"Scripts/a.lua", 0, 0}, {"Scripts/a.lua", 0, 0}}), "registry: duplicate path: Scripts/a.lua"},
      {spec("three", 0, {{"Scripts/c.lua", 0, 0}, {"Scripts/a.lua", 0, 0}}), "registry: foreign path: Scripts/a.lua"},
      {spec("one", 0, {{"Scripts/a.lua", 0, 0}, {"Scripts/b.lua", 0, 0}}), "registry: foreign path: Scripts/b.lua"},
  };
  for (const Case& c : cases) {
    const auto r = reg.upsert(c.spec);
    ASSERT_FALSE(r.has_value()) << c.error;
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_EQ(dump(Registry::db_path(tmp.path())), before) << c.error;
  }
  // The failed transactions are closed: the next write goes through.
  EXPECT_TRUE(reg.upsert(spec("one", 0, {{"Scripts/a2.lua", 0, 0}})).has_value());
}

TEST(RegistryTest, RemoveDropsTheEntryAndItsFiles) {
  lvkw_test::TempDir tmp;
  Registry reg = open_writable(tmp.path());
  ASSERT_TRUE(reg.upsert(spec("one", 5, {{"Scripts/a.lua", 0, 0}})).has_value());
  const std::string before = dump(Registry::db_path(tmp.path()));

  auto none = reg.remove("ReaTeam Scripts", "Items", "two");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(dump(Registry::db_path(tmp.path())), before);

  auto removed = reg.remove("ReaTeam Scripts", "Items", "one");
  ASSERT_TRUE(removed && removed->has_value());
  EXPECT_EQ((*removed)->flags, 5);
  EXPECT_EQ((*removed)->files, (std::vector<RegFile>{{"Scripts/a.lua", 0, 0}}));
  EXPECT_EQ(dump(Registry::db_path(tmp.path())), "--\n--\n");
}

TEST(RegistryTest, NullFlagsReadAsZeroAndOddColumnsFail) {
  lvkw_test::TempDir tmp;
  { open_writable(tmp.path()); }
  {
    Db db = raw(Registry::db_path(tmp.path()));
    exec(db,
         "INSERT INTO entries VALUES(7, 'r', 'c', 'p', 'd', 1, '1.0', 'a', NULL);"
         "INSERT INTO entries VALUES(8, 'r', 'c', 'q', 'd', 1, X'00', 'a', 0);");
  }
  Registry reg = open_writable(tmp.path());
  auto found = reg.find("r", "c", "p");
  ASSERT_TRUE(found && found->has_value());
  EXPECT_EQ((*found)->flags, 0);
  RegSpec update = spec("p", 4, {});
  update.remote = "r";
  update.category = "c";
  ASSERT_TRUE(reg.upsert(update).has_value());
  EXPECT_EQ(reg.find("r", "c", "p").value()->flags, 4);

  const auto odd = reg.find("r", "c", "q");
  ASSERT_FALSE(odd.has_value());
  EXPECT_EQ(odd.error().message(), "registry: invalid column type Blob at index 6, name version, expected Text");
  EXPECT_FALSE(reg.entries().has_value());
}

// Rows of the files table that belong to no entry are never looked at, even
// when their "entry" is not an id at all.
TEST(RegistryTest, FilesOfNoEntryAreNotRead) {
  lvkw_test::TempDir tmp;
  Registry reg = open_writable(tmp.path());
  ASSERT_TRUE(reg.upsert(spec("p", 0, {{"Scripts/p.lua", 1, 0}})).has_value());
  {
    Db db = raw(Registry::db_path(tmp.path()));
    exec(db,
         "INSERT INTO files(entry, path, main, type) VALUES('x', 'Scripts/a.lua', 0, 0);"
         "INSERT INTO files(entry, path, main, type) VALUES(99, X'00', 0, 0);");
  }
  auto all = reg.entries();
  ASSERT_TRUE(all.has_value()) << all.error().message();
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].files, (std::vector<RegFile>{{"Scripts/p.lua", 1, 0}}));
}

TEST(RegistryTest, PathsAreTakenAsFilesNotUris) {
  lvkw_test::TempDir tmp;
  const auto nul = Registry::open(tmp.path() / std::string("a\0b", 3), true);
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().kind(), Error::Kind::Registry);

  const fs::path old = fs::current_path();
  fs::current_path(tmp.path());
  auto r = Registry::open("file:x?mode=ro", true);
  fs::current_path(old);
  ASSERT_TRUE(r && r->has_value()) << (r ? "" : r.error().message());
  EXPECT_TRUE((*r)->writable());
  EXPECT_TRUE(fs::is_regular_file(tmp / "file:x?mode=ro/ReaPack/registry.db"));
}

}  // namespace
}  // namespace lvkw_core::registry
