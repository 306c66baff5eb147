// What the lobby's tests share: a signed-in user with a connection to the lobby from the same
// socket as its home connection, and the lobby requests as the room lobby plug-in sends them, with
// the credential pair of the demo password where the request carries one.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "protocol/lobby.h"
#include "protocol_client.h"
#include "server.h"
#include "user_code_walk.h"

namespace kiv::server {

namespace lw = lobby_wire;

// The requests of one user, with its credential pair where a request carries one.
struct TLobbyRequests {
  std::uint32_t code = 0;
  std::string password = kDemoPassword;

  // A new room of kind 1 in category 4 / `subcategory`, as the room information window asks.
  lw::TCreate NewRoom(const std::string& name, std::uint16_t days, std::uint8_t subcategory = 41) const {
    lw::TCreate m;
    m.name = name;
    m.category = 4;
    m.subcategory = subcategory;
    m.max_members = 10;
    m.open_days = days;
    m.max_speakers = 5;
    m.description = "一个测试聊天室";
    m.open_flag = lw::kRoomOpen;
    m.user = code;
    m.password_digest = kiv::testing::PasswordDigest(password);
    m.machine_digest = kiv::testing::MachineDigest();
    return m;
  }
  // The modification of `room` to `days` days as the window sends it: the room's own fields.
  lw::TCreate Modification(const lw::TRoomDetails& room, std::uint16_t days) const {
    lw::TCreate m = NewRoom(room.name, days, static_cast<std::uint8_t>(room.subcategory));
    m.modify = 1;
    m.room_kind = room.room_kind;
    m.room = room.room;
    m.category = static_cast<std::uint8_t>(room.category);
    m.max_members = room.max_members;
    m.max_speakers = room.max_speakers;
    m.description = room.description;
    m.open_flag = room.open_flag;
    return m;
  }
  lw::TCollection Change(std::uint8_t kind, std::uint32_t room, std::uint32_t target) const {
    return {target, room, code, kind, kiv::testing::PasswordDigest(password), kiv::testing::MachineDigest()};
  }
  lw::TEnter Entry(std::uint32_t room) const {
    lw::TEnter m;
    m.room = room;
    m.user = code;
    m.nickname = "测试";
    return m;
  }
  lw::TRoomSetup Setup(std::uint32_t room) const {
    lw::TRoomSetup m;
    m.user = code;
    m.room = room;
    m.password_digest = kiv::testing::PasswordDigest(password);
    m.machine_digest = kiv::testing::MachineDigest();
    return m;
  }
};

// A signed-in user with its connection to the lobby.
struct TLobbyUser : TLobbyRequests {
  kiv::testing::TProtocolClient client;
  kiv::testing::TProtocolClient::SignIn s;
  std::uint16_t lobby = 0;  // the connection to the lobby the redirect named

  bool ok() const { return s.ok() && lobby != 0; }

  template <class T>
  std::optional<T> Ask(const Bytes& request, std::uint32_t reply_code,
                       std::optional<T> (*read)(std::span<const std::uint8_t>)) {
    std::optional<Bytes> reply = client.Ask(lobby, request, reply_code);
    return reply ? read(*reply) : std::nullopt;
  }
  std::optional<lw::TCreateResult> Create(const lw::TCreate& m) {
    return Ask(lw::BuildCreate(m), lw::kCreateResult, &lw::ReadCreateResult);
  }
  std::optional<lw::TSearchResult> Search(lw::TSearch m) {
    m.user = code;
    return Ask(lw::BuildSearch(m), lw::kSearchResult, &lw::ReadSearchResult);
  }
  std::optional<lw::TSearchResult> Page(std::uint32_t category, std::uint32_t page) {
    return Search({code, lw::kSearchCategory, 0, "", 0, page, category});
  }
  std::optional<lw::TRoomListReply> List(std::uint8_t kind = 0, std::uint32_t room = 0) {
    return Ask(lw::BuildRoomListRequest({code, room, kind}), lw::kRoomListReply, &lw::ReadRoomListReply);
  }
  std::optional<lw::TCollectionResult> Collect(std::uint8_t kind, std::uint32_t room, std::uint32_t target) {
    return Ask(lw::BuildCollection(Change(kind, room, target)), lw::kCollectionResult,
               &lw::ReadCollectionResult);
  }
  std::optional<lw::TEnterReply> Enter(std::uint32_t room) {
    return Ask(lw::BuildEnter(Entry(room)), lw::kEnterReply, &lw::ReadEnterReply);
  }
  std::optional<lw::TCategories> Categories() {
    return Ask(lw::BuildCategoriesRequest(), lw::kCategories, &lw::ReadCategories);
  }
};

// Signs `code` in through `login` and connects to the lobby the redirect named.
inline std::unique_ptr<TLobbyUser> JoinLobby(const WireAddress& login, std::uint32_t code,
                                             const std::string& password = kDemoPassword) {
  auto u = std::make_unique<TLobbyUser>();
  u->code = code;
  u->password = password;
  kiv::testing::TLoginFields f;
  f.user = code;
  f.password = password;
  u->s = u->client.SignInVia(login, f);
  if (u->s.ok()) u->lobby = u->client.Connect(u->s.lobby);
  return u;
}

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
