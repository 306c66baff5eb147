// A client of the lobby role for tests: a user signed in through the login role, with its connection
// to the lobby the redirect named leaving from the same socket as its home connection (as the room
// lobby plug-in's does), and the lobby requests as that plug-in sends them, with the user's
// credential pair where a request carries one.
//
// Threads: one test thread, like TProtocolClient.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "protocol/lobby.h"
#include "protocol_client.h"

namespace kiv::testing {

// The password of the demo accounts of --seed-demo.
inline constexpr const char* kDemoUserPassword = "kivora";

// The requests of one user, with its credential pair where a request carries one.
struct TLobbyRequests {
  std::uint32_t code = 0;
  std::string password = kDemoUserPassword;

  // A new room of kind 1 in category 4 / `subcategory`, as the room information window asks.
  lobby_wire::TCreate NewRoom(const std::string& name, std::uint16_t days,
                              std::uint8_t subcategory = 41) const {
    lobby_wire::TCreate m;
    m.name = name;
    m.category = 4;
    m.subcategory = subcategory;
    m.max_members = 10;
    m.open_days = days;
    m.max_speakers = 5;
    m.description = "一个测试聊天室";
    m.open_flag = lobby_wire::kRoomOpen;
    m.user = code;
    m.password_digest = PasswordDigest(password);
    m.machine_digest = MachineDigest();
    return m;
  }
  // The modification of `room` to `days` days as the window sends it: the room's own fields.
  lobby_wire::TCreate Modification(const lobby_wire::TRoomDetails& room, std::uint16_t days) const {
    lobby_wire::TCreate m = NewRoom(room.name, days, static_cast<std::uint8_t>(room.subcategory));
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
  lobby_wire::TCollection Change(std::uint8_t kind, std::uint32_t room, std::uint32_t target) const {
    return {target, room, code, kind, PasswordDigest(password), MachineDigest()};
  }
  lobby_wire::TEnter Entry(std::uint32_t room) const {
    lobby_wire::TEnter m;
    m.room = room;
    m.user = code;
    m.nickname = "测试";
    return m;
  }
  lobby_wire::TRoomSetup Setup(std::uint32_t room) const {
    lobby_wire::TRoomSetup m;
    m.user = code;
    m.room = room;
    m.password_digest = PasswordDigest(password);
    m.machine_digest = MachineDigest();
    return m;
  }
};

// A signed-in user with its connection to the lobby.
struct TLobbyUser : TLobbyRequests {
  TProtocolClient client;
  TProtocolClient::SignIn s;
  std::uint16_t lobby = 0;  // the connection to the lobby the redirect named

  bool ok() const { return s.ok() && lobby != 0; }

  template <class T>
  std::optional<T> Ask(const Bytes& request, std::uint32_t reply_code,
                       std::optional<T> (*read)(std::span<const std::uint8_t>)) {
    std::optional<Bytes> reply = client.Ask(lobby, request, reply_code);
    return reply ? read(*reply) : std::nullopt;
  }
  std::optional<lobby_wire::TCreateResult> Create(const lobby_wire::TCreate& m) {
    return Ask(lobby_wire::BuildCreate(m), lobby_wire::kCreateResult, &lobby_wire::ReadCreateResult);
  }
  std::optional<lobby_wire::TSearchResult> Search(lobby_wire::TSearch m) {
    m.user = code;
    return Ask(lobby_wire::BuildSearch(m), lobby_wire::kSearchResult, &lobby_wire::ReadSearchResult);
  }
  std::optional<lobby_wire::TSearchResult> Page(std::uint32_t category, std::uint32_t page) {
    return Search({code, lobby_wire::kSearchCategory, 0, "", 0, page, category});
  }
  std::optional<lobby_wire::TRoomListReply> List(std::uint8_t kind = 0, std::uint32_t room = 0) {
    return Ask(lobby_wire::BuildRoomListRequest({code, room, kind}), lobby_wire::kRoomListReply,
               &lobby_wire::ReadRoomListReply);
  }
  std::optional<lobby_wire::TCollectionResult> Collect(std::uint8_t kind, std::uint32_t room,
                                                       std::uint32_t target) {
    return Ask(lobby_wire::BuildCollection(Change(kind, room, target)), lobby_wire::kCollectionResult,
               &lobby_wire::ReadCollectionResult);
  }
  std::optional<lobby_wire::TEnterReply> Enter(std::uint32_t room) {
    return Ask(lobby_wire::BuildEnter(Entry(room)), lobby_wire::kEnterReply, &lobby_wire::ReadEnterReply);
  }
  std::optional<lobby_wire::TCategories> Categories() {
    return Ask(lobby_wire::BuildCategoriesRequest(), lobby_wire::kCategories, &lobby_wire::ReadCategories);
  }
};

// Signs `u` in as `code` through `login` and connects it to the lobby the redirect named; u.ok()
// tells whether both worked.
inline void SignInToLobby(TLobbyUser& u, const WireAddress& login, std::uint32_t code,
                          const std::string& password) {
  u.code = code;
  u.password = password;
  TLoginFields f;
  f.user = code;
  f.password = password;
  u.s = u.client.SignInVia(login, f);
  if (u.s.ok()) u.lobby = u.client.Connect(u.s.lobby);
}

inline std::unique_ptr<TLobbyUser> JoinLobby(const WireAddress& login, std::uint32_t code,
                                             const std::string& password = kDemoUserPassword) {
  auto u = std::make_unique<TLobbyUser>();
  SignInToLobby(*u, login, code, password);
  return u;
}

}  // namespace kiv::testing
