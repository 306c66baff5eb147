// The account schema, shared by both stores. Migration N (1-based) brings a database from version
// N-1 to N; a released migration is never edited, only followed by a new one.
#pragma once

#include <array>
#include <cstdint>

#include "chat_store.h"
#include "friend_store.h"
#include "user_codes.h"

namespace kiv::server {

inline constexpr std::array<const char*, 10> kMigrations = {
    // 1: accounts, the money ledger, guest tickets and presence.
    R"sql(
CREATE TABLE accounts (
  code            BIGINT PRIMARY KEY,
  password_hash   TEXT NOT NULL,
  pay_hash        TEXT NOT NULL DEFAULT '',
  nickname        TEXT NOT NULL DEFAULT '',
  sex             INTEGER NOT NULL DEFAULT 1,
  age             INTEGER NOT NULL DEFAULT 0,
  face            INTEGER NOT NULL DEFAULT 0,
  email           TEXT NOT NULL DEFAULT '',
  phone           TEXT NOT NULL DEFAULT '',
  occupation      TEXT NOT NULL DEFAULT '',
  address         TEXT NOT NULL DEFAULT '',
  province        TEXT NOT NULL DEFAULT '',
  city            TEXT NOT NULL DEFAULT '',
  introduction    TEXT NOT NULL DEFAULT '',
  verify_mode     INTEGER NOT NULL DEFAULT 0,
  bind            INTEGER NOT NULL DEFAULT 0,
  bind_machine    TEXT NOT NULL DEFAULT '',
  user_type       INTEGER NOT NULL DEFAULT 0,
  extra           INTEGER NOT NULL DEFAULT 0,
  money           BIGINT NOT NULL DEFAULT 0 CHECK (money >= 0),
  level_points    BIGINT NOT NULL DEFAULT 0,
  experience      BIGINT NOT NULL DEFAULT 0,
  next_experience BIGINT NOT NULL DEFAULT 100,
  protection      INTEGER NOT NULL DEFAULT 0,
  question        TEXT NOT NULL DEFAULT '',
  answer_hash     TEXT NOT NULL DEFAULT '',
  id_hash         TEXT NOT NULL DEFAULT ''
);
CREATE TABLE ledger (
  at        BIGINT NOT NULL,
  from_code BIGINT NOT NULL,
  to_code   BIGINT NOT NULL,
  amount    BIGINT NOT NULL,
  fee       BIGINT NOT NULL
);
CREATE TABLE guest_tickets (
  code    BIGINT PRIMARY KEY,
  machine TEXT NOT NULL,
  expires BIGINT NOT NULL
);
CREATE TABLE presence (
  code BIGINT PRIMARY KEY,
  node TEXT NOT NULL
);
)sql",
    // 2: friendships, the users' own friend groups, pending friend requests, the queue of friend
    // messages for users who are offline, and where each signed-in user can be reached.
    R"sql(
CREATE TABLE friend_groups (
  owner BIGINT NOT NULL,
  id    INTEGER NOT NULL,
  name  TEXT NOT NULL,
  PRIMARY KEY (owner, id)
);
CREATE TABLE friendships (
  owner    BIGINT NOT NULL,
  friend   BIGINT NOT NULL,
  group_id INTEGER NOT NULL DEFAULT 1,
  PRIMARY KEY (owner, friend)
);
CREATE TABLE friend_requests (
  sender BIGINT NOT NULL,
  target BIGINT NOT NULL,
  PRIMARY KEY (sender, target)
);
CREATE TABLE friend_queue (
  seq    BIGINT PRIMARY KEY,
  target BIGINT NOT NULL,
  body   TEXT NOT NULL
);
CREATE INDEX friend_queue_target ON friend_queue (target, seq);
CREATE TABLE friend_presence (
  code        BIGINT PRIMARY KEY,
  node        TEXT NOT NULL,
  ip          TEXT NOT NULL,
  port        INTEGER NOT NULL,
  state       INTEGER NOT NULL,
  camera      INTEGER NOT NULL,
  user_type   INTEGER NOT NULL,
  server_ip   TEXT NOT NULL,
  server_port INTEGER NOT NULL
);
)sql",
    // 3: text messages kept for users who were offline, until the target's transport acknowledged
    // them; `size` is the message's length, so quotas need not read the bodies.
    R"sql(
CREATE TABLE chat_waiting (
  id     BIGINT PRIMARY KEY,
  target BIGINT NOT NULL,
  sender BIGINT NOT NULL,
  size   BIGINT NOT NULL,
  body   TEXT NOT NULL
);
CREATE INDEX chat_waiting_target ON chat_waiting (target, id);
CREATE INDEX chat_waiting_sender ON chat_waiting (sender);
)sql",
    // 4: who sent each queued friend message, so a pair holds one and both sides have a quota
    // (messages queued before keep sender 0).
    R"sql(
ALTER TABLE friend_queue ADD COLUMN sender BIGINT NOT NULL DEFAULT 0;
CREATE INDEX friend_queue_pair ON friend_queue (target, sender);
CREATE INDEX friend_queue_sender ON friend_queue (sender);
)sql",
    // 5: the request id of every credit (web top-up, admin credit), so a replayed request credits
    // nothing. Kept when an account is deleted, like the ledger.
    R"sql(
CREATE TABLE credit_requests (
  request_id TEXT PRIMARY KEY,
  code       BIGINT NOT NULL,
  amount     BIGINT NOT NULL,
  at         BIGINT NOT NULL
);
)sql",
    // 6: account codes are never given twice. next_code holds the code the next account without
    // one gets, above every code any table has ever seen (a deleted account leaves ledger rows and
    // may have left others); retired_codes holds the codes of deleted accounts, which an explicit
    // code may not take again either.
    R"sql(
CREATE TEMPORARY TABLE seen_codes AS
  SELECT code AS c FROM accounts UNION ALL SELECT from_code FROM ledger UNION ALL SELECT to_code FROM ledger
  UNION ALL SELECT owner FROM friendships UNION ALL SELECT friend FROM friendships
  UNION ALL SELECT sender FROM friend_requests UNION ALL SELECT target FROM friend_requests
  UNION ALL SELECT target FROM friend_queue UNION ALL SELECT sender FROM friend_queue
  UNION ALL SELECT owner FROM friend_groups UNION ALL SELECT code FROM credit_requests
  UNION ALL SELECT code FROM presence UNION ALL SELECT code FROM friend_presence
  UNION ALL SELECT target FROM chat_waiting UNION ALL SELECT sender FROM chat_waiting;
CREATE TABLE next_code (next BIGINT NOT NULL);
INSERT INTO next_code (next)
SELECT CASE WHEN MAX(c) IS NULL OR MAX(c) < 10001 THEN 10001 ELSE MAX(c) + 1 END FROM seen_codes
WHERE c < 900000000;
CREATE TABLE retired_codes (code BIGINT PRIMARY KEY);
INSERT INTO retired_codes (code)
SELECT DISTINCT c FROM seen_codes WHERE c > 0 AND c < 900000000 AND c NOT IN (SELECT code FROM accounts);
DROP TABLE seen_codes;
)sql",
    // 7: kept chat messages as bytes rather than hexadecimal text. BYTEA is PostgreSQL's type for
    // them; SQLite keeps a blob as it is in a column of any type, and the store gives its
    // connection decode(text, 'hex') for this migration.
    R"sql(
CREATE TABLE chat_kept (
  id     BIGINT PRIMARY KEY,
  target BIGINT NOT NULL,
  sender BIGINT NOT NULL,
  size   BIGINT NOT NULL,
  body   BYTEA NOT NULL
);
INSERT INTO chat_kept (id, target, sender, size, body)
  SELECT id, target, sender, size, decode(body, 'hex') FROM chat_waiting;
DROP TABLE chat_waiting;
ALTER TABLE chat_kept RENAME TO chat_waiting;
CREATE INDEX chat_waiting_target ON chat_waiting (target, id);
CREATE INDEX chat_waiting_sender ON chat_waiting (sender);
)sql",
    // 8: queued friend messages as bytes too, as migration 7 did for the chat's.
    R"sql(
CREATE TABLE friend_queued (
  seq    BIGINT PRIMARY KEY,
  target BIGINT NOT NULL,
  body   BYTEA NOT NULL,
  sender BIGINT NOT NULL DEFAULT 0
);
INSERT INTO friend_queued (seq, target, body, sender)
  SELECT seq, target, decode(body, 'hex'), sender FROM friend_queue;
DROP TABLE friend_queue;
ALTER TABLE friend_queued RENAME TO friend_queue;
CREATE INDEX friend_queue_target ON friend_queue (target, seq);
CREATE INDEX friend_queue_pair ON friend_queue (target, sender);
CREATE INDEX friend_queue_sender ON friend_queue (sender);
)sql",
    // 9: one presence table. The home role records who is signed in on which node (state 0 until
    // the friends role adds where the user can be reached and tells the friends); friend_presence
    // held those details apart. Details of another node than the one signed in on are dropped.
    R"sql(
ALTER TABLE presence ADD COLUMN ip TEXT NOT NULL DEFAULT '';
ALTER TABLE presence ADD COLUMN port INTEGER NOT NULL DEFAULT 0;
ALTER TABLE presence ADD COLUMN state INTEGER NOT NULL DEFAULT 0;
ALTER TABLE presence ADD COLUMN camera INTEGER NOT NULL DEFAULT 0;
ALTER TABLE presence ADD COLUMN user_type INTEGER NOT NULL DEFAULT 0;
ALTER TABLE presence ADD COLUMN server_ip TEXT NOT NULL DEFAULT '';
ALTER TABLE presence ADD COLUMN server_port INTEGER NOT NULL DEFAULT 0;
UPDATE presence SET ip = f.ip, port = f.port, state = f.state, camera = f.camera, user_type = f.user_type,
  server_ip = f.server_ip, server_port = f.server_port
  FROM friend_presence f WHERE f.code = presence.code AND f.node = presence.node;
INSERT INTO presence (code, node, ip, port, state, camera, user_type, server_ip, server_port)
  SELECT f.code, f.node, f.ip, f.port, f.state, f.camera, f.user_type, f.server_ip, f.server_port
  FROM friend_presence f WHERE NOT EXISTS (SELECT 1 FROM presence p WHERE p.code = f.code);
DROP TABLE friend_presence;
)sql",
    // 10: one version per part of the schema that a role keeps for itself (part_migrations.h); the
    // migrations above stay the common history every part builds on.
    R"sql(
CREATE TABLE part_versions (
  part    TEXT PRIMARY KEY,
  version INTEGER NOT NULL
);
)sql",
};

// The account store's columns that hold a user code (see user_codes.h).
inline constexpr std::array<TUserCodeColumn, 8> kAccountUserCodeColumns = {{
    {"presence", "code", TOnDelete::kDelete},
    {"accounts", "code", TOnDelete::kDelete},
    // The ledger is the other side's history too, and the money's audit trail.
    {"ledger", "from_code", TOnDelete::kKeep},
    {"ledger", "to_code", TOnDelete::kKeep},
    // Request ids of credits already made, so a replay after a deletion still credits nothing.
    {"credit_requests", "code", TOnDelete::kKeep},
    // Guest codes only, from their own range; a ticket expires by itself.
    {"guest_tickets", "code", TOnDelete::kKeep},
    // What keeps a deleted account's code from being given again.
    {"retired_codes", "code", TOnDelete::kKeep},
    {"next_code", "next", TOnDelete::kKeep},
}};
// Every column of the schema that holds a user code. Deleting an account deletes the kDelete rows
// in this order (the account itself last).
inline constexpr auto kUserCodeColumns =
    JoinUserCodeColumns(kFriendUserCodeColumns, kChatUserCodeColumns, kAccountUserCodeColumns);
// Tables with no user-code column at all (PostgreSQL's record of the applied migrations, the
// versions of the parts).
inline constexpr std::array<const char*, 2> kTablesWithoutUserCodes = {"schema_version", "part_versions"};

// Guest codes are handed out from here upwards, apart from the accounts' codes.
inline constexpr std::uint32_t kFirstGuestCode = 900000000;
// Accounts created without a code get the next one from here.
inline constexpr std::uint32_t kFirstUserCode = 10001;
// A guest ticket is valid this long after it was issued.
inline constexpr std::int64_t kGuestTicketSeconds = 600;

}  // namespace kiv::server
