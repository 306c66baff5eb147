// What the lobby's tests share: the lobby client of the testing library (lobby_client.h) and the
// check that deleting an account reaches every lobby table.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lobby_client.h"
#include "protocol/lobby.h"
#include "server.h"
#include "user_code_walk.h"

namespace kiv::server {

namespace lw = lobby_wire;

using kiv::testing::JoinLobby;
using kiv::testing::TLobbyRequests;
using kiv::testing::TLobbyUser;

// Deleting an account on `server` (signed in through `login`) takes the account's rooms with all
// that hangs off them and its places on the lists of other rooms, and keeps what it paid; every
// table of the database (`columns`) is declared. `number` answers one SQL count on the database.
inline void DeletingAnAccountReachesTheLobby(TServer& server, const WireAddress& login,
                                             const std::function<TSchemaColumns()>& columns,
                                             const std::function<std::int64_t(const std::string&)>& number) {
  constexpr std::uint32_t kDemoRoom = 1001, kOtherDemoRoom = 1002;
  auto owner = JoinLobby(login, 10003);
  auto other = JoinLobby(login, 10001);
  ASSERT_TRUE(owner->ok() && other->ok());
  auto created = other->Create(other->NewRoom("留下的房间", 10));
  ASSERT_TRUE(created && created->result == 0);
  const std::uint32_t kept = created->room;
  lw::TRoomDetails demo = owner->List(2, kDemoRoom)->details;
  ASSERT_EQ(owner->Create(owner->Modification(demo, demo.open_days + 10))->result, 0);  // a payment
  ASSERT_EQ(owner->Collect(lw::kCollect, kept, 10003)->result, 0);
  ASSERT_EQ(other->Collect(lw::kAddManager, kept, 10003)->result, 0);
  ASSERT_EQ(other->Collect(lw::kAddBlack, kept, 10002)->result, 0);
  ASSERT_EQ(other->Collect(lw::kCollect, kDemoRoom, 10001)->result, 0);
  lw::TRoomSetup setup = owner->Setup(kOtherDemoRoom);
  setup.deputy = 10001;
  ASSERT_EQ(owner->Ask(lw::BuildRoomSetup(setup), lw::kRoomSetup, &lw::ReadRoomSetup)->type, 0);
  ASSERT_EQ(other->Enter(kDemoRoom)->result, 0);
  server.LobbyStore().SetPeople(kDemoRoom, 2);
  ASSERT_TRUE(server.LobbyStore().AddNotice(kDemoRoom, "通知", 1));

  std::vector<std::string> problems = UndeclaredUserCodes(columns(), server.Store());
  EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
  ASSERT_TRUE(server.Store().DeleteAccount(10003));
  for (const TUserCodeColumn& c : server.Store().UserCodeColumns()) {
    if (c.on_delete != TOnDelete::kDelete) continue;
    EXPECT_EQ(number(std::string("SELECT COUNT(*) FROM ") + c.table + " WHERE " + c.column + " = 10003"), 0)
        << c.table << "." << c.column;
  }
  EXPECT_EQ(number("SELECT COUNT(*) FROM lobby_payments WHERE payer_code = 10003"), 1);
  for (const char* table :
       {"room_people", "room_placements", "room_notices", "lobby_room_setup", "lobby_favourites"})
    EXPECT_EQ(
        number(std::string("SELECT COUNT(*) FROM ") + table + " WHERE room = " + std::to_string(kDemoRoom)),
        0)
        << table;
  EXPECT_EQ(number("SELECT COUNT(*) FROM lobby_room_lists WHERE room = " + std::to_string(kOtherDemoRoom)),
            0);
  EXPECT_FALSE(server.LobbyStore().Room(kDemoRoom));
  // The other user's room keeps what is its own.
  EXPECT_TRUE(server.LobbyStore().Room(kept));
  EXPECT_EQ(server.LobbyStore().List(kept, TRoomList::kBlack), std::vector<std::uint32_t>{10002});
  EXPECT_TRUE(server.LobbyStore().List(kept, TRoomList::kManagers).empty());
  auto list = other->List();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->rooms.size(), 1u);
  EXPECT_EQ(list->rooms[0].room, kept);
}

}  // namespace kiv::server
