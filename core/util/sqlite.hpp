// A small owner of an SQLite connection and its prepared statements. Every
// statement that carries data is prepared and takes its values through bound
// parameters; exec() is for fixed batches only (schema, pragmas, transaction
// control). Failures come back as values holding SQLite's result code and
// message; callers decide what they mean.
//
// Thread-safety: a Db and its statements are used by one thread at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace lvkw_core::util::sqlite {

struct SqlError {
  int code = 0;         // extended result code
  std::string message;  // SQLite's message, or ours for conversion failures

  int primary() const { return code & 0xff; }
  bool busy_or_locked() const;
};

template <class T>
using SqlResult = std::expected<T, SqlError>;

class Statement;

class Db {
 public:
  Db() = default;
  ~Db();
  Db(Db&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Db& operator=(Db&& other) noexcept;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // REQUIRES: `path` holds no NUL byte. With SQLITE_OPEN_URI in `flags`, a
  // path starting "file:" is read as a URI; pass absolute paths.
  static SqlResult<Db> open(const std::string& path, int flags);

  SqlResult<void> busy_timeout(int milliseconds);
  // Runs a fixed batch of statements. Never pass outside text here.
  SqlResult<void> exec(const char* sql);
  SqlResult<Statement> prepare(std::string_view sql);

  std::int64_t last_insert_rowid() const;
  // False while a transaction is open.
  bool autocommit() const;

  sqlite3* handle() const { return db_; }

 private:
  explicit Db(sqlite3* db) : db_(db) {}
  SqlError last_error(int rc) const;

  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement() = default;
  ~Statement();
  Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters are numbered from 1.
  SqlResult<void> bind(int index, std::string_view text);
  SqlResult<void> bind(int index, std::int64_t value);

  // true: a row is ready; false: the statement is done.
  SqlResult<bool> step();
  // Steps a statement that returns no rows to its end.
  SqlResult<void> run();

  // Columns are numbered from 0. The column must hold exactly that type
  // (no conversion by SQLite; NULL is refused too).
  SqlResult<std::string> text(int column) const;
  SqlResult<std::int64_t> int64(int column) const;

 private:
  friend class Db;
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  SqlError last_error(int rc) const;
  SqlError wrong_type(int column, std::string_view wanted) const;

  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace lvkw_core::util::sqlite
