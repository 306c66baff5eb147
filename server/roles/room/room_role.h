// The room role: the room server of the room plug-in, on a UDP port of its own (default 9013),
// registered with the data role's port as this node's room addresses. A room lives on the room node
// the lobby placed it on; the node that holds it keeps its members, microphones, queue, bans and
// kicks in memory (room_registry.h) and is the authority over them.
//
// Identity: an enter request acts for the signed-in user behind it (EnteringUser: the credential
// pair checked once per connection). Every later request of the connection acts for the member it
// entered as, whatever its body says; a connection that is no member of the room it names does
// nothing.
//
// Entering (0x50016): the room must exist, run and not be frozen (5), the user not be on its black
// list nor kept out by a kick (6), the room be open (5) and its password match (3) unless the user
// runs the room or its user type may, the room be free or this node's (4), and not full (2) unless
// the user runs it or its type may. Then the reply, the member list, the settings and the members'
// states go to the newcomer, its arrival to everyone else; a second enter of the same user ends its
// first stay. Member states (0x50020) are TRoom::Decide's, told to every member. A stay ends when
// its room connection ends, with a kick, or with the home session it rested on; its data connection
// alone does not end it.
//
// What the lobby changes of a room (TRoomNews) goes to its members from the node that holds it:
// directly, or from another node's lobby through the node topic "room".
//
// Threads: entering runs on the work pool (password hashes), member states and lost connections on
// the room endpoint's dispatch thread, room changes on the lobby's threads and the node bus, a home
// session's end on the home endpoint's; they meet in the registry's lock. The store is used outside
// it only.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "context.h"
#include "lobby_role.h"
#include "lobby_store.h"
#include "protocol/lobby.h"
#include "role_host.h"
#include "room_registry.h"

namespace kiv::server {

class TRoomRole final : public TRole {
 public:
  // The node topic of room changes and its kinds (TRoomNews).
  static constexpr const char* kNodeTopic = "room";

  // `data` is the data role's endpoint, whose connections end with the stays they belong to.
  TRoomRole(TServerContext& ctx, ILobbyStore& store, TRoomRegistry& rooms, TEndpoint& data);
  ~TRoomRole() override;
  TRoomRole(const TRoomRole&) = delete;
  TRoomRole& operator=(const TRoomRole&) = delete;

  const char* Name() const override { return "room"; }
  // Registers the handlers and the node topic.
  void Attach(TRoleHost& host) override;

  // One request of the room port: false when it is none of the room's; otherwise true, with what
  // goes back to a connection that is no member (a refused enter) in `replies`. What members are
  // told is sent at once, under the registry's lock, so that each sees the room change in order.
  bool Answer(const TRequest& request, std::vector<Bytes>& replies);

  // What the lobby of this node changed of `room`: told to its members when this node holds it,
  // otherwise passed to the other nodes.
  void News(std::uint32_t room, TRoomNews news);
  // A home session of this node ended: the stays that rest on it end.
  void HomeSessionEnded(const TSession& session);

 private:
  // What entering needs from the store, read before the registry's lock is taken.
  struct TAdmission {
    TLobbyRoom record;
    TRoomSettings settings;
    std::uint8_t role = 0;
    std::string nickname;
    std::uint8_t face = 0;
  };

  bool OnEnter(const TRequest& r, std::vector<Bytes>& replies);
  bool OnState(const TRequest& r);
  void OnLost(std::uint16_t connection);
  void OnNodeEvent(const TNodeEvent& event);

  // The result of an enter before the room is touched (0 to go on), with what it read.
  std::uint8_t Admit(const TSession& who, const lobby_wire::TEnter& m, const WireAddress& peer,
                     TAdmission& out);
  bool RoomPasswordMatches(const TLobbyRoom& room, const std::string& password, const WireAddress& peer);
  // Seats the user, unless the room turned out full (the refusal is sent) or the connection ended.
  void Join(const TRequest& r, const TSession& who, const lobby_wire::TEnter& m, const WireAddress& peer,
            const TAdmission& admission);
  // Ends `user`'s stay in `room` (under the lock): everyone else is told, and with
  // `end_connections` its room and data connections end too. The room stays held; the caller lets
  // it go (TRoomSet::ForgetIfIdle) once it is done with it.
  void EndStay(TRoomSet& set, TRoom& room, std::uint32_t user, bool end_connections);
  void Broadcast(const TRoom& room, const Bytes& message);
  // Writes the number of people in `room` for the lobby, one writer at a time so the last count wins.
  void CountPeople(std::uint32_t room);
  // Tells the members of `room` what changed, when this node holds it.
  void Push(std::uint32_t room, TRoomNews news);
  bool Holds(std::uint32_t room);

  TServerContext& ctx_;
  ILobbyStore& store_;
  TRoomRegistry& rooms_;
  TEndpoint& data_;
  TRoleHost* host_ = nullptr;      // set by Attach
  TEndpoint* endpoint_ = nullptr;  // the room endpoint, set by Attach
  const TNodeTopic* topic_ = nullptr;
  std::mutex people_mutex_;  // orders the writes of CountPeople
};

}  // namespace kiv::server
