// One connection to the server's database for a store whose statements are written once for both
// databases: SQLite's file or PostgreSQL's server behind one small interface, over the shared
// plumbing (TSqliteStatement, TPgConnection).
//
// Statements number their parameters ?1, ?2, … (the PostgreSQL link writes them as $1, $2, …) and
// use only what both databases accept: ON CONFLICT, RETURNING, LIMIT/OFFSET, CAST, ||, lower(),
// LIKE … ESCAPE. Where they differ the link says how (RowLock). A parameter of PostgreSQL whose
// type its place does not tell (an operand of +, a bare SELECT) needs a CAST.
//
// Errors throw std::runtime_error. Not thread-safe: the store holds its own mutex around it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace kiv::server {

using TSqlValue = std::variant<std::int64_t, double, std::string>;

// The rows a statement answered, read by row and column (from 0). A NULL reads as 0 or "".
class TSqlRows {
 public:
  using TCell = std::variant<std::monostate, std::int64_t, double, std::string>;

  int size() const { return static_cast<int>(rows_.size()); }
  bool empty() const { return rows_.empty(); }
  std::int64_t Int(int row, int col) const;
  double Real(int row, int col) const;
  std::string Text(int row, int col) const;

  void Add(std::vector<TCell> row) { rows_.push_back(std::move(row)); }

 private:
  const TCell& At(int row, int col) const;
  std::vector<std::vector<TCell>> rows_;
};

class ISqlLink {
 public:
  virtual ~ISqlLink() = default;
  // Runs `sql` and returns its rows (a SELECT, or a statement with RETURNING).
  virtual TSqlRows Query(const std::string& sql, const std::vector<TSqlValue>& params = {}) = 0;
  // Runs `sql`; the rows it changed.
  virtual int Run(const std::string& sql, const std::vector<TSqlValue>& params = {}) = 0;
  // A transaction that takes its write lock at once (SQLite's BEGIN IMMEDIATE).
  virtual void Begin() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  // What a SELECT inside a transaction appends to lock the rows it reads against other writers
  // until the end of the transaction: " FOR UPDATE" on PostgreSQL; nothing on SQLite, whose
  // transaction holds the whole database.
  virtual const char* RowLock() const = 0;
};

// A transaction on `link`, rolled back unless committed: a thrown error or an early return leaves
// the database as it was.
class TSqlTransaction {
 public:
  explicit TSqlTransaction(ISqlLink& link) : link_(link) { link_.Begin(); }
  ~TSqlTransaction();
  TSqlTransaction(const TSqlTransaction&) = delete;
  TSqlTransaction& operator=(const TSqlTransaction&) = delete;
  void Commit();

 private:
  ISqlLink& link_;
  bool done_ = false;
};

// A link to the database at `location` (see TStoreLocation); `name` appears in the log lines of a
// PostgreSQL connection. The SQLite link enforces foreign keys. Throws when it cannot be opened.
std::unique_ptr<ISqlLink> OpenSqlLink(const std::string& location, const std::string& name);

// "?1 … ?N" written as PostgreSQL's "$1 … $N" (every '?' of `sql` starts a parameter).
std::string PgParameters(const std::string& sql);

}  // namespace kiv::server
