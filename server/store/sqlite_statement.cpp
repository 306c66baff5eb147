#include "sqlite_statement.h"

#include <stdexcept>
#include <string_view>

namespace kiv::server {

sqlite3* SqliteOpen(const std::string& path, bool create) {
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    std::string message = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + path + ": " + message);
  }
  sqlite3_busy_timeout(db, 5000);
  return db;
}

void SqliteExec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : sqlite3_errmsg(db);
    sqlite3_free(error);
    throw std::runtime_error("sqlite: " + message);
  }
}

TSqliteStatement::TSqliteStatement(sqlite3* db, const char* sql) : db_(db) {
  if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string("sqlite prepare: ") + sqlite3_errmsg(db));
}

TSqliteStatement::~TSqliteStatement() { sqlite3_finalize(stmt_); }

TSqliteStatement& TSqliteStatement::Bind(int i, std::int64_t v) {
  sqlite3_bind_int64(stmt_, i, v);
  return *this;
}

TSqliteStatement& TSqliteStatement::Bind(int i, const std::string& v) {
  sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  return *this;
}

void TSqliteStatement::Reset() { sqlite3_reset(stmt_); }

bool TSqliteStatement::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw std::runtime_error(std::string("sqlite step: ") + sqlite3_errmsg(db_));
}

std::int64_t TSqliteStatement::Int(int col) { return sqlite3_column_int64(stmt_, col); }

double TSqliteStatement::Real(int col) { return sqlite3_column_double(stmt_, col); }

int TSqliteStatement::Columns() { return sqlite3_column_count(stmt_); }

int TSqliteStatement::ColumnType(int col) { return sqlite3_column_type(stmt_, col); }

TSqliteStatement& TSqliteStatement::BindReal(int i, double v) {
  sqlite3_bind_double(stmt_, i, v);
  return *this;
}

std::vector<std::uint8_t> TSqliteStatement::Blob(int col) {
  const auto* b = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, col));
  return b ? std::vector<std::uint8_t>(b, b + sqlite3_column_bytes(stmt_, col)) : std::vector<std::uint8_t>();
}

TSqliteStatement& TSqliteStatement::BindBlob(int i, std::span<const std::uint8_t> v) {
  // A zero-length blob, not NULL, for no bytes.
  static const std::uint8_t kNone = 0;
  if (sqlite3_bind_blob(stmt_, i, v.empty() ? &kNone : v.data(), static_cast<int>(v.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK)
    throw std::runtime_error(std::string("sqlite bind: ") + sqlite3_errmsg(db_));
  return *this;
}

void SqliteAddHexDecode(sqlite3* db) {
  auto decode = [](sqlite3_context* context, int, sqlite3_value** args) {
    const auto* text = sqlite3_value_text(args[0]);
    const auto* format = sqlite3_value_text(args[1]);
    if (!text || !format || std::string_view(reinterpret_cast<const char*>(format)) != "hex")
      return sqlite3_result_error(context, "decode: hex text wanted", -1);
    const std::size_t n = static_cast<std::size_t>(sqlite3_value_bytes(args[0]));
    auto digit = [](unsigned char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    if (n % 2 != 0) return sqlite3_result_error(context, "decode: odd number of hexadecimal digits", -1);
    std::vector<std::uint8_t> bytes(n / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const int hi = digit(text[2 * i]), lo = digit(text[2 * i + 1]);
      if (hi < 0 || lo < 0) return sqlite3_result_error(context, "decode: not a hexadecimal digit", -1);
      bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    static const std::uint8_t kNone = 0;
    sqlite3_result_blob(context, bytes.empty() ? &kNone : bytes.data(), static_cast<int>(bytes.size()),
                        SQLITE_TRANSIENT);
  };
  if (sqlite3_create_function(db, "decode", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, decode, nullptr,
                              nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db));
}

std::string TSqliteStatement::Text(int col) {
  const unsigned char* t = sqlite3_column_text(stmt_, col);
  return t ? std::string(reinterpret_cast<const char*>(t),
                         static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)))
           : std::string();
}

int TSqliteStatement::Changes() { return sqlite3_changes(db_); }

TSqliteTransaction::TSqliteTransaction(sqlite3* db) : db_(db) { SqliteExec(db_, "BEGIN IMMEDIATE"); }

TSqliteTransaction::~TSqliteTransaction() {
  if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void TSqliteTransaction::Commit() {
  SqliteExec(db_, "COMMIT");
  done_ = true;
}

}  // namespace kiv::server
