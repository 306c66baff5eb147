#include "sql_link.h"

#include <sqlite3.h>

#include <charconv>
#include <stdexcept>

#include "pg_result.h"
#include "sqlite_statement.h"
#include "store.h"

namespace kiv::server {

namespace {

std::int64_t ParseInt(const std::string& text) {
  std::int64_t v = 0;
  // PostgreSQL answers SUM() of BIGINT as numeric, which may carry a fraction: the whole part.
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

double ParseReal(const std::string& text) {
  double v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

std::string ValueText(const TSqlValue& value) {
  if (const auto* i = std::get_if<std::int64_t>(&value)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&value)) {
    char text[64];
    auto [end, ec] = std::to_chars(text, text + sizeof text, *d);
    return std::string(text, ec == std::errc() ? end : text);
  }
  return std::get<std::string>(value);
}

class TSqliteLink final : public ISqlLink {
 public:
  explicit TSqliteLink(const std::string& path) {
    db_ = SqliteOpen(path, false);
    SqliteExec(db_, "PRAGMA foreign_keys = ON");
  }
  ~TSqliteLink() override { sqlite3_close(db_); }
  TSqliteLink(const TSqliteLink&) = delete;
  TSqliteLink& operator=(const TSqliteLink&) = delete;

  TSqlRows Query(const std::string& sql, const std::vector<TSqlValue>& params) override {
    TSqliteStatement s(db_, sql.c_str());
    Bind(s, params);
    TSqlRows rows;
    while (s.Step()) {
      std::vector<TSqlRows::TCell> row(static_cast<std::size_t>(s.Columns()));
      for (int c = 0; c < s.Columns(); ++c) {
        switch (s.ColumnType(c)) {
          case SQLITE_INTEGER:
            row[static_cast<std::size_t>(c)] = s.Int(c);
            break;
          case SQLITE_FLOAT:
            row[static_cast<std::size_t>(c)] = s.Real(c);
            break;
          case SQLITE_NULL:
            break;
          default:
            row[static_cast<std::size_t>(c)] = s.Text(c);
            break;
        }
      }
      rows.Add(std::move(row));
    }
    return rows;
  }

  int Run(const std::string& sql, const std::vector<TSqlValue>& params) override {
    TSqliteStatement s(db_, sql.c_str());
    Bind(s, params);
    while (s.Step()) {
    }
    return s.Changes();
  }

  void Begin() override { SqliteExec(db_, "BEGIN IMMEDIATE"); }
  void Commit() override { SqliteExec(db_, "COMMIT"); }
  void Rollback() override { sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr); }
  const char* RowLock() const override { return ""; }

 private:
  static void Bind(TSqliteStatement& s, const std::vector<TSqlValue>& params) {
    for (std::size_t i = 0; i < params.size(); ++i) {
      const int at = static_cast<int>(i + 1);
      if (const auto* n = std::get_if<std::int64_t>(&params[i])) {
        s.Bind(at, *n);
      } else if (const auto* d = std::get_if<double>(&params[i])) {
        s.BindReal(at, *d);
      } else {
        s.Bind(at, std::get<std::string>(params[i]));
      }
    }
  }

  sqlite3* db_ = nullptr;
};

class TPgLink final : public ISqlLink {
 public:
  TPgLink(const std::string& url, const std::string& name) : db_(url, name) {}

  TSqlRows Query(const std::string& sql, const std::vector<TSqlValue>& params) override {
    TPgResult r = Exec(sql, params);
    TSqlRows rows;
    const int columns = r.columns();
    for (int i = 0; i < r.rows(); ++i) {
      std::vector<TSqlRows::TCell> row(static_cast<std::size_t>(columns));
      for (int c = 0; c < columns; ++c)
        if (!r.null(i, c)) row[static_cast<std::size_t>(c)] = r.text(i, c);
      rows.Add(std::move(row));
    }
    return rows;
  }

  int Run(const std::string& sql, const std::vector<TSqlValue>& params) override {
    return Exec(sql, params).affected();
  }

  void Begin() override { Exec("BEGIN", {}); }
  void Commit() override { Exec("COMMIT", {}); }
  void Rollback() override { db_.Exec("ROLLBACK"); }
  const char* RowLock() const override { return " FOR UPDATE"; }

 private:
  TPgResult Exec(const std::string& sql, const std::vector<TSqlValue>& params) {
    std::vector<std::string> texts;
    texts.reserve(params.size());
    for (const TSqlValue& v : params) texts.push_back(ValueText(v));
    TPgResult r = db_.Exec(PgParameters(sql).c_str(), texts);
    if (!r.ok()) throw std::runtime_error("PostgreSQL: " + r.error());
    return r;
  }

  TPgConnection db_;
};

}  // namespace

const TSqlRows::TCell& TSqlRows::At(int row, int col) const {
  static const TCell kNone;
  if (row < 0 || row >= size()) return kNone;
  const auto& cells = rows_[static_cast<std::size_t>(row)];
  if (col < 0 || static_cast<std::size_t>(col) >= cells.size()) return kNone;
  return cells[static_cast<std::size_t>(col)];
}

std::int64_t TSqlRows::Int(int row, int col) const {
  const TCell& cell = At(row, col);
  if (const auto* i = std::get_if<std::int64_t>(&cell)) return *i;
  if (const auto* d = std::get_if<double>(&cell)) return static_cast<std::int64_t>(*d);
  if (const auto* t = std::get_if<std::string>(&cell)) return ParseInt(*t);
  return 0;
}

double TSqlRows::Real(int row, int col) const {
  const TCell& cell = At(row, col);
  if (const auto* d = std::get_if<double>(&cell)) return *d;
  if (const auto* i = std::get_if<std::int64_t>(&cell)) return static_cast<double>(*i);
  if (const auto* t = std::get_if<std::string>(&cell)) return ParseReal(*t);
  return 0;
}

std::string TSqlRows::Text(int row, int col) const {
  const TCell& cell = At(row, col);
  if (const auto* t = std::get_if<std::string>(&cell)) return *t;
  if (const auto* i = std::get_if<std::int64_t>(&cell)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&cell)) return ValueText(*d);
  return {};
}

TSqlTransaction::~TSqlTransaction() {
  if (!done_) link_.Rollback();
}

void TSqlTransaction::Commit() {
  link_.Commit();
  done_ = true;
}

std::string PgParameters(const std::string& sql) {
  std::string out;
  out.reserve(sql.size());
  for (char c : sql) out.push_back(c == '?' ? '$' : c);
  return out;
}

std::unique_ptr<ISqlLink> OpenSqlLink(const std::string& location, const std::string& name) {
  const TStoreLocation where = TStoreLocation::Parse(location);
  if (where.kind == TStoreLocation::kPostgres) return std::make_unique<TPgLink>(where.target, name);
  return std::make_unique<TSqliteLink>(where.target);
}

}  // namespace kiv::server
