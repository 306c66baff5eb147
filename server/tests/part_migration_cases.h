// What both stores must do with the migrations of a schema part (IAccountStore::MigratePart), run on
// real SQLite (store_test.cpp) and real PostgreSQL (pg_test.cpp).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "part_migrations.h"
#include "role_host.h"
#include "router.h"
#include "store.h"

namespace kiv::server {

struct TPartMigrationStore {
  std::function<std::unique_ptr<IAccountStore>()> open;
  // The one number `sql` answers, -1 when it fails (a table that is not there); on a connection
  // of its own, beside the store.
  std::function<std::int64_t(const std::string& sql)> number;
  // Turns the closed database into the form it had before the part versions were kept: the
  // common history up to 9, no part_versions table.
  std::function<void()> make_older_form;
  const char* kind;  // "sqlite" or "postgres", the text the store must pick
};

// Both inserts fail when run twice (the primary key), so a step that runs again is an error.
inline constexpr TMigration kLobbySteps[] = {
    {"CREATE TABLE lobby_rooms (id INTEGER PRIMARY KEY, name TEXT NOT NULL);"
     "INSERT INTO lobby_rooms (id, name) VALUES (1, 'hall');"},
    {"INSERT INTO lobby_rooms (id, name) VALUES (2, 'garden');"},
    {"ALTER TABLE lobby_rooms ADD COLUMN seats INTEGER NOT NULL DEFAULT 0;"},
};
// A step written once per store kind.
inline constexpr TMigration kKindSteps[] = {
    {"CREATE TABLE kind_seen (kind TEXT NOT NULL); INSERT INTO kind_seen (kind) VALUES ('sqlite');",
     "CREATE TABLE kind_seen (kind TEXT NOT NULL); INSERT INTO kind_seen (kind) VALUES ('postgres');"},
};
// The second step does part of its work, then fails.
inline constexpr TMigration kFailingSteps[] = {
    {"CREATE TABLE room_seats (room INTEGER NOT NULL);"},
    {"CREATE TABLE half_done (a INTEGER); INSERT INTO no_such_table (a) VALUES (1);"},
};
inline constexpr TMigration kMendedSteps[] = {
    kFailingSteps[0],
    {"CREATE TABLE half_done (a INTEGER); INSERT INTO half_done (a) VALUES (1);"},
};

// A part's steps run once: the next start runs only the steps added since; parts are apart.
inline void PartStepsRunOnce(const TPartMigrationStore& db) {
  {
    auto store = db.open();
    EXPECT_EQ(store->PartVersion("lobby"), 0);
    store->MigratePart("lobby", std::span(kLobbySteps).first(2));
    EXPECT_EQ(store->PartVersion("lobby"), 2);
    store->MigratePart("kind", kKindSteps);
  }
  auto store = db.open();
  ASSERT_NO_THROW(store->MigratePart("lobby", std::span(kLobbySteps).first(2)));
  ASSERT_NO_THROW(store->MigratePart("lobby", kLobbySteps));
  EXPECT_EQ(store->PartVersion("lobby"), 3);
  EXPECT_EQ(store->PartVersion("kind"), 1);
  EXPECT_EQ(db.number("SELECT COUNT(*) FROM lobby_rooms"), 2);
  EXPECT_EQ(db.number("SELECT SUM(seats) FROM lobby_rooms"), 0);
  EXPECT_EQ(db.number(std::string("SELECT COUNT(*) FROM kind_seen WHERE kind = '") + db.kind + "'"), 1);
  EXPECT_EQ(db.number("SELECT COUNT(*) FROM kind_seen"), 1);
}

// A database of the form before part versions gains their table and keeps what it had.
inline void OlderFormGainsThePartTable(const TPartMigrationStore& db) {
  {
    auto store = db.open();
    TAccount a;
    a.code = 10001;
    a.password_hash = "x";
    ASSERT_EQ(store->Create(a), 10001u);
  }
  db.make_older_form();
  ASSERT_EQ(db.number("SELECT COUNT(*) FROM part_versions"), -1);
  auto store = db.open();
  EXPECT_TRUE(store->Find(10001));
  EXPECT_EQ(store->PartVersion("lobby"), 0);
  store->MigratePart("lobby", kLobbySteps);
  EXPECT_EQ(store->PartVersion("lobby"), 3);
}

// A part version newer than the steps this server knows refuses, and changes nothing.
inline void NewerPartVersionRefuses(const TPartMigrationStore& db) {
  db.open()->MigratePart("lobby", kLobbySteps);
  auto store = db.open();
  try {
    store->MigratePart("lobby", std::span(kLobbySteps).first(2));
    ADD_FAILURE() << "an older list was taken for the database's";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("lobby"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("newer"), std::string::npos) << e.what();
  }
  EXPECT_EQ(store->PartVersion("lobby"), 3);
  EXPECT_THROW(store->MigratePart("Lobby'", kLobbySteps), std::logic_error);

  // Through the host a role attaches to: the same refusal, and one part name for one role only.
  TEndpoint endpoint("lobby");
  TRoleHost host(endpoint);
  host.SetStore(store.get());
  EXPECT_THROW(host.Migrations("lobby", std::span(kLobbySteps).first(1)), std::runtime_error);
  host.Migrations("room", std::span(kFailingSteps).first(1));
  EXPECT_THROW(host.Migrations("room", std::span(kFailingSteps).first(1)), std::logic_error);
}

// A failing step leaves the part at the version before it, with nothing of the step done; the
// mended list runs it on the next start.
inline void FailingStepLeavesTheVersion(const TPartMigrationStore& db) {
  {
    auto store = db.open();
    EXPECT_THROW(store->MigratePart("room", kFailingSteps), std::runtime_error);
    EXPECT_EQ(store->PartVersion("room"), 1);
  }
  EXPECT_EQ(db.number("SELECT COUNT(*) FROM room_seats"), 0);
  EXPECT_EQ(db.number("SELECT COUNT(*) FROM half_done"), -1);
  auto store = db.open();
  store->MigratePart("room", kMendedSteps);
  EXPECT_EQ(store->PartVersion("room"), 2);
  EXPECT_EQ(db.number("SELECT COUNT(*) FROM half_done"), 1);
}

}  // namespace kiv::server
