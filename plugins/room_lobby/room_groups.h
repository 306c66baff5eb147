// The user's three room groups: the rooms the user created (1 "我创建的聊天室"), collected as favourites
// (2 "我收藏的聊天室") and visited lately (3 "我去过的聊天室"). A room is held once per group (its id
// is the key); the visited group holds the newest visit first and never more than ten rooms, groups
// 1 and 2 never more than one list reply can name, so the groups always fit the room file.
// Plain data, no I/O, no Qt.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "declare/declare.h"
#include "protocol/lobby.h"

namespace kiv::room_lobby {

inline constexpr std::size_t kMaxVisitedRooms = 10;
// The rooms of group 1 or 2: the lobby's list reply counts its rooms in one byte.
inline constexpr std::size_t kMaxOwnGroupRooms = 255;

struct TRoomGroup {
  std::uint8_t id = 0;
  ShortString<40> name;
  std::vector<TRoomInfo> rooms;
};

class TRoomGroups {
 public:
  // The three groups, empty, in the order 1, 2, 3.
  TRoomGroups();

  const std::array<TRoomGroup, 3>& All() const { return groups_; }
  // Group 1, 2 or 3; nothing for another id.
  const TRoomGroup* Group(std::uint8_t id) const;

  // The room in groups 1 and 2, else in group 3 (only group 3 with `visited_only`); null when none.
  const TRoomInfo* Find(std::uint32_t room, bool visited_only = false) const;
  // Group 1 or 2, whichever holds the room first; 0 when neither does.
  std::uint8_t OwnGroupOf(std::uint32_t room) const;

  // Appends the room to group 1 or 2 (its group field set to that group) unless the group holds it
  // already (then the record there is replaced), holds kMaxOwnGroupRooms, or `group` is not 1 or 2.
  // False when nothing was added.
  bool Add(std::uint8_t group, TRoomInfo room);
  // The room's record in group 1 or 2, for changing it in place; null when the group lacks it.
  TRoomInfo* Edit(std::uint8_t group, std::uint32_t room);
  // Takes the room out of the group; false when it was not there.
  bool Remove(std::uint8_t group, std::uint32_t room);
  // Empties group 1 or 2.
  void Clear(std::uint8_t group);
  // Puts the room at the head of group 3 (taking an earlier visit of it out first) and drops the
  // oldest visits beyond ten.
  void Visit(TRoomInfo room);

  // Every room of groups 1, 2 and 3 in that order, each with the number of the group it is in.
  std::vector<TRoomInfo> Stored() const;
  // Replaces every group with `rooms`, each appended to the group its group field names (rooms of
  // another group, repeated rooms and visits beyond ten are left out).
  void Restore(const std::vector<TRoomInfo>& rooms);

 private:
  TRoomGroup* Mutable(std::uint8_t id);

  std::array<TRoomGroup, 3> groups_;
};

// A room record that holds only what the room list and the per-user file carry.
TRoomInfo ListedRoom(std::uint32_t room, const std::string& name, std::uint8_t group, std::uint8_t open_flag);
// A room record from a search result entry.
TRoomInfo RoomFromEntry(const lobby_wire::TRoomEntry& entry);
// A room record from the details of one room.
TRoomInfo RoomFromDetails(const lobby_wire::TRoomDetails& details);

}  // namespace kiv::room_lobby
