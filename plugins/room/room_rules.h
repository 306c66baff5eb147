// ChatRoomI_Rules: what a room's kind and its members' types and roles decide, without any state:
// the speaker displays of a kind, which members are never shown, the role captions, who may act on
// whom (`CheckManager`) and the order of the member lists.
//
// Threads: any (pure functions).
#pragma once

#include <cstdint>
#include <string_view>

#include "protocol/room.h"

namespace kiv::room {

class TMember;

// Room kinds (index + 1 into RoomTypeName).
using room_wire::kSmallRoom;                   // "小型": every member has a display of its own
inline constexpr std::uint8_t kTextRoom = 9;   // "文字": text only
inline constexpr std::uint8_t kFilmRoom = 10;  // "影视"
inline constexpr std::uint8_t kMaxSmallRoomDisplays = 10;

// The number of speaker displays of a room kind is room_wire::MicrophoneCount.
using room_wire::MicrophoneCount;
inline bool IsSmallRoom(std::uint8_t room_kind) { return room_kind == kSmallRoom; }
// Kinds whose members never ask to speak ("本聊天室不允许申请发言。").
inline bool SpeakingForbidden(std::uint8_t room_kind) {
  return room_kind == kTextRoom || room_kind == kFilmRoom;
}

// User types the rules name.
inline constexpr std::uint8_t kInvisibleUserType = 4;  // never listed nor announced
inline constexpr std::uint8_t kPatrolUserType = 5;     // the service's room supervisors

// A member that is never listed nor announced: user type 4, and with brand 1 also user type 5.
bool IsHiddenMember(std::uint8_t user_type, std::uint8_t app_type);

// The caption of a room role: "管理员", "室主", "副室主", "临时管理员"; empty for a member.
std::string_view RoleText(std::uint8_t role);

// Whether `me` may ban, give the microphone to, kick or promote `target` (`CheckManager`): always for
// user type 5; otherwise the owner acts on anyone not of user type 5, the deputy owner on anyone not
// of user types 5 to 8 who is not the owner, an administrator on such members of role 0 or 4, a
// temporary administrator on such members of role 0, and a member on nobody.
bool MayActOn(const TMember& me, const TMember& target);

// Whether `a` comes before `b` in the member lists: user type 5 first, then the owner among members of
// user type 8, then user type 8, user type 6, the owner, and then the smaller user code.
bool ListedBefore(const TMember& a, const TMember& b);

}  // namespace kiv::room
