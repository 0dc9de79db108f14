#include "core/util/sqlite.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

namespace lvkw_core::util::sqlite {
namespace {

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

}  // namespace

bool SqlError::busy_or_locked() const { return primary() == SQLITE_BUSY || primary() == SQLITE_LOCKED; }

// ---- Db --------------------------------------------------------------------

Db::~Db() { sqlite3_close_v2(db_); }

Db& Db::operator=(Db&& other) noexcept {
  if (this != &other) {
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

SqlResult<Db> Db::open(const std::string& path, int flags) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Db db(raw);  // closes the handle on every path, failure included
  if (rc != SQLITE_OK) {
    return std::unexpected(SqlError{rc, raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)});
  }
  sqlite3_extended_result_codes(raw, 1);
  return db;
}

SqlError Db::last_error(int rc) const {
  const int code = db_ ? sqlite3_extended_errcode(db_) : rc;
  return SqlError{code != SQLITE_OK ? code : rc, db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc)};
}

SqlResult<void> Db::busy_timeout(int milliseconds) {
  const int rc = sqlite3_busy_timeout(db_, milliseconds);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return {};
}

SqlResult<void> Db::exec(const char* sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  SqlError e = last_error(rc);
  if (message) {
    e.message = message;
    sqlite3_free(message);
  }
  return std::unexpected(std::move(e));
}

SqlResult<Statement> Db::prepare(std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  Statement stmt(raw);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return stmt;
}

std::int64_t Db::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

bool Db::autocommit() const { return sqlite3_get_autocommit(db_) != 0; }

// ---- Statement ---------------------------------------------------------------

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

SqlError Statement::last_error(int rc) const {
  sqlite3* db = sqlite3_db_handle(stmt_);
  const int code = db ? sqlite3_extended_errcode(db) : rc;
  return SqlError{code != SQLITE_OK ? code : rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)};
}

SqlError Statement::wrong_type(int column, std::string_view wanted) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return SqlError{SQLITE_MISMATCH, fmt::format("invalid column type {} at index {}, name {}, expected {}",
                                               type_name(sqlite3_column_type(stmt_, column)), column,
                                               name ? name : "?", wanted)};
}

SqlResult<void> Statement::bind(int index, std::string_view text) {
  const int rc =
      sqlite3_bind_text64(stmt_, index, text.data(), static_cast<sqlite3_uint64>(text.size()), SQLITE_TRANSIENT,
                          SQLITE_UTF8);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return {};
}

SqlResult<void> Statement::bind(int index, std::int64_t value) {
  const int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return {};
}

SqlResult<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(last_error(rc));
}

SqlResult<void> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return {};
  }
}

SqlResult<std::string> Statement::text(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return std::unexpected(wrong_type(column, "Text"));
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  return std::string(data ? data : "", data ? static_cast<std::size_t>(size) : 0);
}

SqlResult<std::int64_t> Statement::int64(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return std::unexpected(wrong_type(column, "Integer"));
  return sqlite3_column_int64(stmt_, column);
}

}  // namespace lvkw_core::util::sqlite
