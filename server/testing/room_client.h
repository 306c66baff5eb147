// A room plug-in's user as a protocol client, for tests of the room and data roles and of the room
// plug-in against them: a signed-in user that finds a room through the lobby, connects to the room
// node's two servers from its one socket and speaks the room plug-in's messages there.
//
// Threads: one test thread, like TProtocolClient.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lobby_client.h"
#include "protocol/room.h"

namespace kiv::testing {

namespace rw = room_wire;

struct TRoomUser : TLobbyUser {
  std::string machine = MachineDigest();
  WireAddress room_server, data_server;
  std::uint16_t room = 0, data = 0;  // the connections to them
  std::uint32_t room_id = 0;

  // The enter request as the room plug-in sends it to either server.
  Bytes Entry(std::uint32_t id, const std::string& room_password = {}) const {
    lobby_wire::TEnter m = TLobbyRequests::Entry(id);
    m.password = room_password;
    m.password_digest = PasswordDigest(password);
    m.machine_digest = machine;
    return lobby_wire::BuildEnter(m);
  }
  // Asks the lobby where room `id` lives and connects to its room and data servers.
  bool Locate(std::uint32_t id) {
    std::optional<lobby_wire::TEnterReply> where = Enter(id);
    if (!where || where->result != 0) return false;
    room_server = where->server;
    data_server = where->second_server;
    return Reconnect();
  }
  // New connections to the room and data servers found last.
  bool Reconnect() {
    room = client.Connect(room_server);
    data = client.Connect(data_server);
    return room != 0 && data != 0;
  }
  // The room server's enter reply to this user's enter request for `id`.
  std::optional<rw::TEnterReply> EnterRoom(std::uint32_t id, const std::string& room_password = {}) {
    room_id = id;
    std::optional<Bytes> reply = client.Ask(room, Entry(id, room_password), rw::kEnterReply);
    return reply ? rw::ReadEnterReply(*reply) : std::nullopt;
  }
  // The second enter, on the data server; it answers nothing.
  void EnterData(std::uint32_t id) { client.Send(data, Entry(id)); }
  // Finds room `id`, enters both servers and takes the member list and the settings: the members.
  std::vector<rw::TMemberEntry> Inside(std::uint32_t id, const std::string& room_password = {}) {
    std::optional<rw::TEnterReply> reply;
    if (!Locate(id) || !(reply = EnterRoom(id, room_password)) || reply->result != 0) {
      ADD_FAILURE() << code << " could not enter room " << id;
      return {};
    }
    EnterData(id);
    std::vector<rw::TMemberEntry> members = Members();
    EXPECT_TRUE(client.WaitFor(rw::kRoomSetup, room)) << code;
    return members;
  }
  // The next member list the room server sent.
  std::vector<rw::TMemberEntry> Members() {
    std::optional<Bytes> list = client.WaitFor(rw::kMemberList, room);
    std::optional<rw::TMemberList> read = list ? rw::ReadMemberList(*list) : std::nullopt;
    EXPECT_TRUE(read) << code << " got no member list";
    return read ? read->members : std::vector<rw::TMemberEntry>{};
  }
  std::optional<rw::TMemberEnterLeave> NextArrivalOrDeparture() {
    std::optional<Bytes> m = client.WaitFor(rw::kMemberEnterLeave, room);
    return m ? rw::ReadMemberEnterLeave(*m) : std::nullopt;
  }
  std::optional<rw::TMemberState> NextState() {
    std::optional<Bytes> m = client.WaitFor(rw::kMemberState, room);
    return m ? rw::ReadMemberState(*m) : std::nullopt;
  }
  // A member state as the room plug-in sends it: this user as operator unless `claimed` says else.
  void SendState(rw::TStateKind kind, std::uint32_t target, std::uint8_t value, std::uint8_t extra = 0,
                 std::uint32_t claimed = 0, std::uint32_t room_named = 0) {
    client.Send(room, rw::BuildMemberState({room_named ? room_named : room_id, claimed ? claimed : code,
                                            target, static_cast<std::uint8_t>(kind), value,
                                            PasswordDigest(password), extra}));
  }
  // A state only this user's own requests change and everyone is told: joining the queue and leaving
  // it again. Once both come back, everything the server had from this user before has been handled.
  void Barrier() {
    SendState(rw::TStateKind::kQueue, code, 1);
    SendState(rw::TStateKind::kQueue, code, 0);
    for (std::uint8_t value : {1, 0}) {
      std::optional<rw::TMemberState> s = NextState();
      ASSERT_TRUE(s) << code << ": the barrier did not come back";
      EXPECT_EQ(s->kind, static_cast<std::uint8_t>(rw::TStateKind::kQueue));
      EXPECT_EQ(s->target, code);
      EXPECT_EQ(s->value, value);
    }
  }
};

// Signs `code` in through `login` and connects to the lobby the redirect named.
inline std::unique_ptr<TRoomUser> JoinRoomLobby(const WireAddress& login, std::uint32_t code,
                                                const std::string& password = kDemoUserPassword) {
  auto u = std::make_unique<TRoomUser>();
  SignInToLobby(*u, login, code, password);
  EXPECT_TRUE(u->ok()) << "user " << code;
  return u;
}

}  // namespace kiv::testing
