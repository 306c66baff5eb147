// The tables of the schema part "lobby", which the lobby role migrates through its host: room
// categories, rooms and what hangs off a room (favourites, administrators, black list, deputy
// owner, settings, people counts, notices for the room role), the payments for rooms, and the room
// nodes with the room each of them hosts. Step N brings the part from version N-1 to N; a released
// step is never edited, only followed by a new one.
#pragma once

#include <array>

#include "part_migrations.h"

namespace kiv::server {

inline constexpr TMigration kLobbySchemaSteps[] = {
    // 1: the whole lobby.
    {R"sql(
CREATE TABLE lobby_categories (
  id        INTEGER PRIMARY KEY,
  parent    INTEGER NOT NULL DEFAULT 0,
  name      TEXT NOT NULL,
  kind      INTEGER NOT NULL DEFAULT 0,
  parameter TEXT NOT NULL DEFAULT ''
);
CREATE TABLE lobby_rooms (
  id            BIGINT PRIMARY KEY,
  name          TEXT NOT NULL,
  category      INTEGER NOT NULL,
  subcategory   INTEGER NOT NULL,
  max_members   INTEGER NOT NULL,
  max_speakers  INTEGER NOT NULL,
  owner         BIGINT NOT NULL,
  password_hash TEXT NOT NULL DEFAULT '',
  description   TEXT NOT NULL DEFAULT '',
  rent_start    DOUBLE PRECISION NOT NULL,
  open_days     INTEGER NOT NULL,
  open_flag     INTEGER NOT NULL DEFAULT 1,
  frozen        INTEGER NOT NULL DEFAULT 0,
  warning       INTEGER NOT NULL DEFAULT 0,
  kind          INTEGER NOT NULL DEFAULT 1,
  highlight     INTEGER NOT NULL DEFAULT 0,
  image         TEXT NOT NULL DEFAULT '',
  parking       INTEGER NOT NULL DEFAULT 0,
  paid          BIGINT NOT NULL DEFAULT 0
);
CREATE INDEX lobby_rooms_owner ON lobby_rooms (owner);
CREATE INDEX lobby_rooms_category ON lobby_rooms (category, id);
CREATE INDEX lobby_rooms_subcategory ON lobby_rooms (subcategory, id);
CREATE TABLE lobby_next_room (next BIGINT NOT NULL);
INSERT INTO lobby_next_room (next) VALUES (1001);
CREATE TABLE lobby_favourites (
  owner BIGINT NOT NULL,
  room  BIGINT NOT NULL REFERENCES lobby_rooms (id) ON DELETE CASCADE,
  added BIGINT NOT NULL,
  PRIMARY KEY (owner, room)
);
CREATE INDEX lobby_favourites_room ON lobby_favourites (room);
CREATE TABLE lobby_room_lists (
  room   BIGINT NOT NULL REFERENCES lobby_rooms (id) ON DELETE CASCADE,
  list   INTEGER NOT NULL,
  member BIGINT NOT NULL,
  PRIMARY KEY (room, list, member)
);
CREATE INDEX lobby_room_lists_member ON lobby_room_lists (member);
CREATE TABLE lobby_room_setup (
  room             BIGINT PRIMARY KEY REFERENCES lobby_rooms (id) ON DELETE CASCADE,
  opaque           BIGINT NOT NULL DEFAULT 0,
  background       TEXT NOT NULL DEFAULT '',
  background_mode  INTEGER NOT NULL DEFAULT 0,
  welcome          TEXT NOT NULL DEFAULT '',
  public_chat      INTEGER NOT NULL DEFAULT 1,
  managers_unblock INTEGER NOT NULL DEFAULT 0,
  icon             TEXT NOT NULL DEFAULT ''
);
CREATE TABLE lobby_payments (
  at         BIGINT NOT NULL,
  room       BIGINT NOT NULL,
  payer_code BIGINT NOT NULL,
  days       INTEGER NOT NULL,
  amount     BIGINT NOT NULL
);
CREATE INDEX lobby_payments_room ON lobby_payments (room);
CREATE TABLE room_people (
  room   BIGINT PRIMARY KEY REFERENCES lobby_rooms (id) ON DELETE CASCADE,
  people INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE room_notices (
  id   BIGINT PRIMARY KEY,
  room BIGINT NOT NULL REFERENCES lobby_rooms (id) ON DELETE CASCADE,
  text TEXT NOT NULL,
  at   BIGINT NOT NULL
);
CREATE INDEX room_notices_room ON room_notices (room, id);
CREATE TABLE room_nodes (
  node        TEXT PRIMARY KEY,
  room_ip     TEXT NOT NULL,
  room_port   INTEGER NOT NULL,
  data_ip     TEXT NOT NULL,
  data_port   INTEGER NOT NULL,
  lease_until BIGINT NOT NULL
);
CREATE TABLE room_placements (
  room BIGINT PRIMARY KEY REFERENCES lobby_rooms (id) ON DELETE CASCADE,
  node TEXT NOT NULL
);
CREATE INDEX room_placements_node ON room_placements (node);
)sql"},
};

// The part's columns that hold a user code (see user_codes.h). A deleted owner's rooms go, and
// with them (by their foreign keys) everything that hangs off them.
inline constexpr std::array<TUserCodeColumn, 4> kLobbyUserCodeColumns = {{
    {"lobby_rooms", "owner", TOnDelete::kDelete},
    {"lobby_favourites", "owner", TOnDelete::kDelete},
    {"lobby_room_lists", "member", TOnDelete::kDelete},
    // What a room cost and who paid it: the money's audit trail, like the ledger.
    {"lobby_payments", "payer_code", TOnDelete::kKeep},
}};
inline constexpr std::array<const char*, 7> kLobbyTablesWithoutUserCodes = {
    "lobby_categories", "lobby_next_room", "lobby_room_setup", "room_people",
    "room_notices",     "room_nodes",      "room_placements",
};

inline constexpr TSchemaPart kLobbyPart{kLobbySchemaSteps, kLobbyUserCodeColumns,
                                        kLobbyTablesWithoutUserCodes};

}  // namespace kiv::server
