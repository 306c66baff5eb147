// The SQLite store on its own: schema, money transactions, guest tickets.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <thread>

#include "chat_store.h"
#include "credit_steps.h"
#include "part_migration_cases.h"
#include "schema.h"
#include "sqlite_statement.h"
#include "sqlite_store.h"
#include "test_dir.h"
#include "user_code_walk.h"

namespace kiv::server {
namespace {

TAccount Account(std::uint32_t code, std::int64_t money) {
  TAccount a;
  a.code = code;
  a.password_hash = "x";
  a.nickname = "名" + std::to_string(code);
  a.money = money;
  return a;
}

TEST(StoreLocationTest, NamesTheKindAndWhatToOpen) {
  struct Case {
    const char* location;
    TStoreLocation::TKind kind;
    const char* target;
  } cases[] = {
      {"/data/kivora.db", TStoreLocation::kSqlite, "/data/kivora.db"},
      {"sqlite:/data/kivora.db", TStoreLocation::kSqlite, "/data/kivora.db"},
      {"sqlite:", TStoreLocation::kSqlite, ""},
      {"postgresql://kiv@db/kivora", TStoreLocation::kPostgres, "postgresql://kiv@db/kivora"},
      {"postgres:///kivora?host=/run", TStoreLocation::kPostgres, "postgres:///kivora?host=/run"},
      {"postgresql:/not-a-url", TStoreLocation::kSqlite, "postgresql:/not-a-url"},  // a file name
  };
  for (const Case& c : cases) {
    TStoreLocation where = TStoreLocation::Parse(c.location);
    EXPECT_EQ(where.kind, c.kind) << c.location;
    EXPECT_EQ(where.target, c.target) << c.location;
  }
}

// A database of the sixth schema, as servers released with it left it, holding what `rows` adds.
bool SixthSchemaDatabase(const std::string& path, const char* rows) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK;
  try {
    for (std::size_t v = 0; ok && v < 6; ++v) SqliteExec(db, kMigrations[v]);
    if (ok) SqliteExec(db, "PRAGMA user_version = 6");
    if (ok) SqliteExec(db, rows);
  } catch (const std::exception&) {
    ok = false;
  }
  sqlite3_close(db);
  return ok;
}

// A database as the server left it before kept chat messages and queued friend messages were
// blobs: the six migrations of then, and messages kept as hexadecimal text. Opening it converts
// them and keeps every one.
TEST(SqliteStoreTest, KeptMessagesOfTheHexFormAreConvertedToBlobs) {
  TestDir dir;
  auto path = (dir.path() / "old.db").string();
  ASSERT_TRUE(SixthSchemaDatabase(
      path,
      "INSERT INTO chat_waiting (id, target, sender, size, body) VALUES"
      " (1, 10002, 10001, 4, 'c0ffee00'), (2, 10002, 10003, 0, ''), (3, 10003, 10001, 2, '0A0b');"
      "INSERT INTO friend_queue (seq, target, sender, body) VALUES (1, 10002, 10001, '0102'), (2, 10002, 0, 'ff');"));
  TSqliteStore store(path);
  EXPECT_EQ(store.SchemaVersion(), static_cast<int>(kMigrations.size()));
  auto chat = OpenChatStore(path);
  std::vector<TWaitingChat> kept = chat->Waiting(10002, 1 << 20);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].sender, 10001u);
  EXPECT_EQ(kept[0].message, (Bytes{0xC0, 0xFF, 0xEE, 0x00}));
  EXPECT_EQ(kept[1].message, Bytes{});
  kept = chat->Waiting(10003, 1 << 20);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].message, (Bytes{0x0A, 0x0B}));
  // What is kept from now on is a blob too.
  ASSERT_TRUE(chat->Keep(10003, 10002, Bytes{1, 2, 3}, TChatQuota{}));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  {
    TSqliteStatement s(db,
                       "SELECT (SELECT COUNT(*) FROM chat_waiting WHERE typeof(body) <> 'blob') + "
                       "(SELECT COUNT(*) FROM friend_queue WHERE typeof(body) <> 'blob')");
    ASSERT_TRUE(s.Step());
    EXPECT_EQ(s.Int(0), 0);
  }
  sqlite3_close(db);
  EXPECT_EQ(chat->Waiting(10003, 1 << 20).back().message, (Bytes{1, 2, 3}));
  auto friends = OpenFriendStore(path);
  EXPECT_EQ(friends->TakeQueued(10002, 10), (std::vector<Bytes>{{1, 2}, {0xFF}}));
}

// Presence is one table: the home role's record of who is signed in where, and the details the
// friends role adds to it. A database of the two-table form keeps what both said.
TEST(SqliteStoreTest, PresenceOfTheTwoTableFormIsKept) {
  TestDir dir;
  auto path = (dir.path() / "old.db").string();
  // Both for 10001; the home role's alone for 10002 (signed in, its friends not told yet); the
  // friends role's alone for 10003.
  ASSERT_TRUE(SixthSchemaDatabase(
      path,
      "INSERT INTO presence (code, node) VALUES (10001, 'a'), (10002, 'a');"
      "INSERT INTO friend_presence (code, node, ip, port, state, camera, user_type, server_ip, server_port)"
      " VALUES (10001, 'a', '10.0.0.1', 4001, 2, 1, 3, '10.0.0.9', 9001),"
      " (10003, 'b', '10.0.0.3', 4003, 1, 0, 0, '10.0.0.8', 9002);"));
  TSqliteStore store(path);
  auto friends = OpenFriendStore(path);
  std::optional<TPresenceRow> row = friends->Presence(10001);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->node, "a");
  EXPECT_EQ(row->peer, (WireAddress{"10.0.0.1", 4001}));
  EXPECT_EQ(row->state, 2);
  EXPECT_EQ(row->camera, 1);
  EXPECT_EQ(row->user_type, 3);
  EXPECT_EQ(row->server, (WireAddress{"10.0.0.9", 9001}));
  EXPECT_EQ(store.PresenceOf(10001), "a");
  EXPECT_FALSE(friends->Presence(10002)) << "the friends were not told of it yet";
  EXPECT_EQ(store.PresenceOf(10002), "a");
  ASSERT_TRUE(friends->Presence(10003));
  EXPECT_EQ(friends->Presence(10003)->node, "b");
  EXPECT_EQ(friends->OnlineCount(), 1u);  // 10001 is invisible

  // One row a user: the friends role's details and the home role's record change together.
  TPresenceRow now = *row;
  now.code = 10002;
  now.state = 1;
  friends->SetPresent(now);
  EXPECT_EQ(friends->OnlineCount(), 2u);
  store.SetPresence(10002, "a", false);
  EXPECT_FALSE(friends->Presence(10002));
  store.ClearNode("b");
  EXPECT_FALSE(friends->Presence(10003));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  {
    TSqliteStatement s(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'friend_presence'");
    ASSERT_TRUE(s.Step());
    EXPECT_EQ(s.Int(0), 0);
  }
  sqlite3_close(db);
}

TEST(SqliteStoreTest, SchemaIsCreatedOnceAndDataSurvivesReopening) {
  TestDir dir;
  auto path = (dir.path() / "k.db").string();
  {
    TSqliteStore s(path);
    EXPECT_EQ(s.SchemaVersion(), static_cast<int>(kMigrations.size()));
    EXPECT_EQ(s.Create(Account(10001, 5)), 10001u);
    EXPECT_EQ(s.Create(Account(10001, 5)), 0u);  // exists
    EXPECT_EQ(s.Create(Account(0, 1)), 10002u);  // next free code
  }
  TSqliteStore s(path);
  ASSERT_TRUE(s.Find(10001));
  EXPECT_EQ(s.Find(10001)->nickname, "名10001");
  EXPECT_EQ(s.Find(10002)->money, 1);
}

TEST(SqliteStoreTest, CreditsOncePerRequestId) {
  TSqliteStore s(":memory:");
  s.Create(Account(1, 10));
  CheckCreditsOncePerRequestId(s);
}

TEST(SqliteStoreTest, TransferOutcomes) {
  TSqliteStore s(":memory:");
  s.Create(Account(1, 110));
  s.Create(Account(2, 0));
  struct Case {
    std::uint32_t from, to;
    std::int64_t amount, fee;
    TTransferOutcome outcome;
    std::int64_t from_after, to_after;
  } cases[] = {
      {1, 2, 101, 10, TTransferOutcome::kInsufficient, 110, 0},
      {1, 3, 10, 1, TTransferOutcome::kNoRecipient, 110, 0},
      {1, 2, 100, 10, TTransferOutcome::kDone, 0, 100},
      {1, 2, 1, 0, TTransferOutcome::kInsufficient, 0, 100},
  };
  for (const Case& c : cases) {
    TTransferResult r = s.Transfer(c.from, c.to, c.amount, c.fee);
    EXPECT_EQ(r.outcome, c.outcome) << c.amount;
    EXPECT_EQ(s.Find(1)->money, c.from_after);
    EXPECT_EQ(s.Find(2)->money, c.to_after);
  }
  EXPECT_EQ(s.LedgerRows(), 1);
}

TEST(SqliteStoreTest, ConcurrentDrainNeverOverdraws) {
  TestDir dir;
  TSqliteStore s((dir.path() / "k.db").string());
  s.Create(Account(1, 1000));
  s.Create(Account(2, 0));
  s.Create(Account(3, 0));
  std::atomic<int> done{0};
  auto drain = [&](std::uint32_t to) {
    for (int i = 0; i < 80; ++i)
      if (s.Transfer(1, to, 20, 2).outcome == TTransferOutcome::kDone) ++done;
  };
  std::thread a(drain, 2), b(drain, 3);
  a.join();
  b.join();
  EXPECT_EQ(done.load(), 1000 / 22);
  EXPECT_EQ(s.Find(1)->money, 1000 - 22 * done.load());
  EXPECT_EQ(s.Find(2)->money + s.Find(3)->money, 20 * done.load());
  EXPECT_EQ(s.LedgerRows(), done.load());
}

TEST(SqliteStoreTest, GuestTicketsAreBoundToMachineAndExpire) {
  TSqliteStore s(":memory:");
  std::uint32_t a = s.IssueGuest("m1", 1000);
  std::uint32_t b = s.IssueGuest("m2", 1000);
  EXPECT_EQ(a, kFirstGuestCode);
  EXPECT_EQ(b, a + 1);
  EXPECT_TRUE(s.ClaimGuest(a, "m1", 1001));
  EXPECT_FALSE(s.ClaimGuest(a, "m2", 1001));
  EXPECT_FALSE(s.ClaimGuest(a, "m1", 1000 + kGuestTicketSeconds));
}

// The tables and columns of a SQLite database file, and counts of rows in it.
class TSqliteSchema {
 public:
  explicit TSqliteSchema(const std::string& path) { sqlite3_open(path.c_str(), &db_); }
  ~TSqliteSchema() { sqlite3_close(db_); }
  TSchemaColumns Columns() { return SqliteColumns(db_); }
  std::int64_t Count(const std::string& table, const std::string& column, std::uint32_t code) {
    TSqliteStatement s(db_, ("SELECT COUNT(*) FROM " + table + " WHERE " + column + " = ?1").c_str());
    s.Bind(1, code).Step();
    return s.Int(0);
  }
  sqlite3* db() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

TEST(SqliteStoreTest, EveryUserCodeColumnIsDeclared) {
  TestDir dir;
  const std::string path = (dir.path() / "k.db").string();
  TSqliteStore s(path);
  {
    auto friends = OpenFriendStore(path);
    auto chat = OpenChatStore(path);
  }
  std::vector<std::string> problems = UndeclaredUserCodes(TSqliteSchema(path).Columns(), s);
  EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
}

TEST(SqliteStoreTest, DeletingAnAccountLeavesNothingForTheNextHolderOfACode) {
  TestDir dir;
  const std::string path = (dir.path() / "k.db").string();
  TSqliteStore s(path);
  auto friends = OpenFriendStore(path);
  auto chat = OpenChatStore(path);
  ASSERT_EQ(s.Create(Account(0, 10)), kFirstUserCode);
  ASSERT_EQ(s.Create(Account(0, 10)), kFirstUserCode + 1);
  const std::uint32_t newest = kFirstUserCode + 1;
  FillEveryPlace(s, *friends, *chat, newest, kFirstUserCode);
  std::vector<std::uint32_t> told;
  s.SetDeletionListener([&](std::uint32_t code) { told.push_back(code); });
  ASSERT_TRUE(s.DeleteAccount(newest));
  EXPECT_EQ(told, std::vector<std::uint32_t>{newest});

  TSqliteSchema schema(path);
  for (const TUserCodeColumn& c : kUserCodeColumns) {
    if (c.on_delete == TOnDelete::kDelete) {
      EXPECT_EQ(schema.Count(c.table, c.column, newest), 0) << c.table << "." << c.column;
    }
  }
  EXPECT_EQ(schema.Count("ledger", "from_code", newest), 1);  // kept: the other side's history
  // The deleted newest code is given to nobody, neither next nor on request.
  EXPECT_EQ(s.Create(Account(0, 0)), newest + 1);
  EXPECT_EQ(s.Create(Account(newest, 0)), 0u);
  EXPECT_EQ(chat->CountFor(newest), 0u);
  // An explicit code moves the next one past it.
  EXPECT_EQ(s.Create(Account(20000, 0)), 20000u);
  EXPECT_EQ(s.Create(Account(0, 0)), 20001u);
}

TEST(SqliteStoreTest, AnOlderDatabaseNeverGivesACodeItHasSeen) {
  TestDir dir;
  const std::string path = (dir.path() / "k.db").string();
  {
    // A database of schema 3 whose newest account 10007 was deleted: only its ledger row and a
    // kept text remain.
    TSqliteSchema old(path);
    for (std::size_t i = 0; i < 3; ++i) SqliteExec(old.db(), kMigrations[i]);
    SqliteExec(old.db(),
               "INSERT INTO accounts (code, password_hash) VALUES (10001, 'x');"
               "INSERT INTO ledger VALUES (1, 10007, 10001, 5, 0);"
               "INSERT INTO chat_waiting VALUES (1, 10001, 10006, 1, '00');"
               "PRAGMA user_version = 3;");
  }
  TSqliteStore s(path);
  EXPECT_EQ(s.Create(Account(0, 0)), 10008u);
  EXPECT_EQ(s.Create(Account(10007, 0)), 0u);
  EXPECT_EQ(s.Create(Account(10006, 0)), 0u);
  EXPECT_EQ(s.Create(Account(10005, 0)), 10005u);  // never anyone's
}

// The migrations of a schema part on a SQLite file.
class SqlitePartMigrationTest : public ::testing::Test {
 protected:
  SqlitePartMigrationTest() {
    const std::string path = (dir_.path() / "parts.db").string();
    db_.kind = "sqlite";
    db_.open = [path] { return std::make_unique<TSqliteStore>(path); };
    db_.number = [path](const std::string& sql) -> std::int64_t {
      TSqliteSchema raw(path);
      try {
        TSqliteStatement s(raw.db(), sql.c_str());
        return s.Step() ? s.Int(0) : -1;
      } catch (const std::exception&) {
        return -1;
      }
    };
    db_.make_older_form = [path] {
      TSqliteSchema raw(path);
      SqliteExec(raw.db(), "DROP TABLE part_versions; PRAGMA user_version = 9;");
    };
  }
  TestDir dir_;
  TPartMigrationStore db_;
};

TEST_F(SqlitePartMigrationTest, StepsRunOnce) { PartStepsRunOnce(db_); }
TEST_F(SqlitePartMigrationTest, OlderFormGainsThePartTable) { OlderFormGainsThePartTable(db_); }
TEST_F(SqlitePartMigrationTest, NewerPartVersionRefuses) { NewerPartVersionRefuses(db_); }
TEST_F(SqlitePartMigrationTest, FailingStepLeavesTheVersion) { FailingStepLeavesTheVersion(db_); }

}  // namespace
}  // namespace kiv::server
