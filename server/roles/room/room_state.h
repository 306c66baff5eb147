// One room as the room node that holds it keeps it in memory: its members with their state
// (microphone, video, queue, bans, private talks), the temporary administrators and the re-entry
// bans of kicks, and the server's decision on every member-state request (0x50020). No I/O and no
// lock: the room registry (room_registry.h) owns the rooms and guards them with its lock; the
// roles turn what a decision says into messages.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/wire.h"
#include "lobby_store.h"
#include "protocol/room.h"

namespace kiv::server {

class TEndpoint;

// A member of a room.
struct TRoomMember {
  std::uint32_t user = 0;
  std::string nickname;
  std::uint8_t face = 0;
  std::uint8_t camera = 0;
  WireAddress address;  // the member's own address and port, as its home session saw them
  std::uint8_t user_type = 0;
  std::uint8_t role = room_wire::kRoleMember;
  std::string machine;           // the enter request's machine digest, for a kick by machine
  std::uint16_t connection = 0;  // on the room endpoint
  // The home session the stay rests on when it is one of this node's (no endpoint: another
  // node's, or a guest's session of this node does not matter here).
  const TEndpoint* home_endpoint = nullptr;
  std::uint16_t home_handle = 0;
  bool speaking = false;
  bool video = false;
  // The private talks the member reported (kind 8): the other members' codes, its own for a talk
  // it named no one for.
  std::set<std::uint32_t> talks;

  room_wire::TMemberEntry Entry() const;
};

// A re-entry ban of a kick: the code, the address or the machine digest of the one kicked out.
struct TKickBan {
  enum TBy : std::uint8_t { kAddress = 0, kMachine = 1, kCode = 2 };
  TBy by = kCode;
  std::string key;
  std::int64_t until = 0;  // seconds on the steady clock
};

// What a member-state request came to: the states every member is told, in order, and the member
// kicked out (whose stay ends once the states are told).
struct TStateDecision {
  std::vector<room_wire::TMemberState> told;
  std::optional<std::uint32_t> kicked;
};

// The most private talks a member keeps (the client holds ten).
inline constexpr std::size_t kMaxTalks = 10;
// The re-entry bans a room keeps; the oldest goes first.
inline constexpr std::size_t kMaxKickBans = 1000;

// How many members of a room of `kind` may speak at once: in a small room (kind 1) its own max
// speakers (at most its ten displays), otherwise the displays of the kind's layout.
std::uint8_t MicrophonesOf(std::uint8_t kind, std::uint8_t max_speakers);
// Whether `actor` may ban, let speak, promote or kick `target` (the client's CheckManager): a user
// of type 5 anyone; the owner anyone but a user of type 5; the deputy owner members of types other
// than 5 to 8 who are not the owner; an administrator such members of role 0 or 4; a temporary
// administrator such members of role 0; a member nobody.
bool MayActOn(const TRoomMember& actor, const TRoomMember& target);

class TRoom {
 public:
  explicit TRoom(TLobbyRoom record, TRoomSettings settings)
      : record(std::move(record)), settings(std::move(settings)) {}

  // The room's fields and settings as this node last told its members.
  TLobbyRoom record;
  TRoomSettings settings;

  const std::vector<TRoomMember>& Members() const { return members_; }
  TRoomMember* Find(std::uint32_t user);
  const TRoomMember* Find(std::uint32_t user) const;
  bool Empty() const { return members_.empty(); }
  // Nothing is kept once the room is empty: no re-entry ban runs at `now`.
  bool Forgettable(std::int64_t now);

  // Adds `member` (its role raised to temporary administrator when it was one before); the states
  // it must learn of everyone (bans, microphones, video, the queue in order), itself included.
  std::vector<room_wire::TMemberState> Add(TRoomMember member);
  // Takes `user` out: its microphone, queue place and talks go; when no member with a room role
  // remains, every video is switched off. The member as it was, and the states the others are told.
  std::optional<TRoomMember> Remove(std::uint32_t user, std::vector<room_wire::TMemberState>& told);

  // The server's decision on `asked`, a member-state request of `actor` (the connection's member,
  // whatever the body says), at `now` (steady seconds); kicks ban re-entry for `kick_seconds`.
  TStateDecision Decide(std::uint32_t actor, const room_wire::TMemberState& asked, std::int64_t now,
                        std::int64_t kick_seconds);

  // Whether a re-entry ban of a kick keeps out `user` from `address` with `machine` at `now`.
  bool KickedOut(std::uint32_t user, const std::string& address, const std::string& machine,
                 std::int64_t now);

  std::size_t Speakers() const;
  bool Queued(std::uint32_t user) const;
  const std::deque<std::uint32_t>& Queue() const { return queue_; }
  bool Banned(std::uint32_t user, room_wire::TStateKind kind) const;

 private:
  // Who banned a member, by kind (text, audio, video); 0 for no ban.
  using TBans = std::array<std::uint32_t, 3>;

  bool HasManager() const;
  std::uint8_t Microphones() const { return MicrophonesOf(record.kind, record.max_speakers); }
  bool Small() const { return record.kind == room_wire::kSmallRoom; }
  void Dequeue(std::uint32_t user);
  void Ban(TRoomMember& actor, TRoomMember& target, room_wire::TStateKind kind, bool on,
           std::vector<room_wire::TMemberState>& told);
  void Microphone(TRoomMember& actor, TRoomMember& target, bool on,
                  std::vector<room_wire::TMemberState>& told);
  bool Kick(TRoomMember& actor, TRoomMember& target, std::uint8_t extra, std::int64_t until);
  void VideoOffWithoutManagers(std::vector<room_wire::TMemberState>& told);
  room_wire::TMemberState State(std::uint32_t actor, std::uint32_t target, room_wire::TStateKind kind,
                                bool on, std::uint8_t extra = 0) const;

  std::vector<TRoomMember> members_;     // in the order they entered
  std::deque<std::uint32_t> queue_;      // the microphone queue, in arrival order
  std::map<std::uint32_t, TBans> bans_;  // kept while the room is held, across re-entries
  std::set<std::uint32_t> temporary_managers_;
  std::deque<TKickBan> kicks_;  // oldest first
};

}  // namespace kiv::server
