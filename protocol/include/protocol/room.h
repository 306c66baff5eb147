// The room messages between the room plug-in and the room and room data servers (group 0x0005):
// entering, members and their state, room text, gifts, stamps and parking. Codes, sizes and field
// offsets; offsets count from the start of the message, code included; str[N] fields are N + 1
// bytes. The enter request and the settings share the lobby's layouts (protocol/lobby.h); the room
// server's enter reply (type byte 2) shares the lobby's code and size but carries the room. Typed
// readers give nothing for a short message, a wrong code, or a count the message does not hold.
// No I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/wire.h"

namespace kiv::room_wire {

inline constexpr std::uint32_t kEnter = 0x50016;       // lobby_wire::enter
inline constexpr std::uint32_t kEnterReply = 0x50017;  // lobby_wire::enter_reply, type byte 2
inline constexpr std::uint32_t kMemberList = 0x50018;
inline constexpr std::uint32_t kMemberEnterLeave = 0x50019;
inline constexpr std::uint32_t kMemberState = 0x50020;
inline constexpr std::uint32_t kSystemMessage = 0x50022;
inline constexpr std::uint32_t kRoomChanged = 0x50023;
inline constexpr std::uint32_t kGift = 0x50028;
inline constexpr std::uint32_t kChat = 0x50030;
inline constexpr std::uint32_t kGiftNotice = 0x50031;
inline constexpr std::uint32_t kRoomSetup = 0x50060;  // lobby_wire::room_setup, type byte 1
inline constexpr std::uint32_t kCar = 0x50071;
inline constexpr std::uint32_t kStamp = 0x50073;
inline constexpr std::uint32_t kBuyParking = 0x50074;
inline constexpr std::uint32_t kFineCar = 0x50075;

// 0x50017 from the room server: the room's fields besides the lobby's.
namespace enter_reply {
inline constexpr std::size_t kSize = 213;
inline constexpr std::size_t kType = 4;
inline constexpr std::uint8_t kFromRoom = 2;
inline constexpr std::size_t kResult = 9;
inline constexpr std::size_t kRoom = 10;
inline constexpr std::size_t kName = 14;  // str[40]
inline constexpr std::size_t kMaxSpeakers = 55;
inline constexpr std::size_t kDescription = 56;  // str[100]
inline constexpr std::size_t kRoomKind = 157;
inline constexpr std::size_t kWarningLevel = 194;
inline constexpr std::size_t kRentStart = 196;  // f64
inline constexpr std::size_t kOpenDays = 204;   // u16
inline constexpr std::size_t kOwner = 206;
inline constexpr std::size_t kOpenFlag = 210;
inline constexpr std::size_t kParkingSpaces = 212;
}  // namespace enter_reply

// 0x50018 member list: 27-byte header (count at 26), then entries of 67 bytes.
namespace member_list {
inline constexpr std::size_t kHeaderSize = 27;
inline constexpr std::size_t kCount = 26;
inline constexpr std::size_t kEntrySize = 67;
inline constexpr std::size_t kUser = 0;
inline constexpr std::size_t kNickname = 4;  // str[40]
inline constexpr std::size_t kFace = 45;
inline constexpr std::size_t kCamera = 46;
inline constexpr std::size_t kAddress = 47;  // str[15] + u16 port at 63
inline constexpr std::size_t kUserType = 65;
inline constexpr std::size_t kRole = 66;
}  // namespace member_list

// 0x50019 member enters or leaves (81 bytes).
namespace member_enter_leave {
inline constexpr std::size_t kSize = 81;
inline constexpr std::size_t kEntered = 8;
inline constexpr std::size_t kUser = 13;
inline constexpr std::size_t kNickname = 17;  // str[40]
inline constexpr std::size_t kFace = 58;
inline constexpr std::size_t kCamera = 59;
inline constexpr std::size_t kUserType = 60;
inline constexpr std::size_t kRole = 61;
inline constexpr std::size_t kAddress = 62;  // str[15] + u16 port at 78
inline constexpr std::size_t kPhrase = 80;
}  // namespace member_enter_leave

// 0x50020 member state (40 bytes).
namespace member_state {
inline constexpr std::size_t kSize = 40;
inline constexpr std::size_t kRoom = 4;
inline constexpr std::size_t kOperator = 8;
inline constexpr std::size_t kTarget = 12;
inline constexpr std::size_t kKind = 16;
inline constexpr std::size_t kValue = 17;
inline constexpr std::size_t kPasswordDigest = 18;  // str[20]
inline constexpr std::size_t kExtra = 39;
}  // namespace member_state

// Kinds of 0x50020.
enum class TStateKind : std::uint8_t {
  kHello = 0,  // over a direct connection: only who is behind it
  kTextBan = 1,
  kAudioBan = 2,
  kVideoBan = 3,
  kMicrophone = 4,  // take (1) or give up (0) a microphone
  kVideo = 5,
  kQueue = 6,  // join (1) or leave (0) the microphone queue
  kKick = 7,
  kPrivateTalk = 8,
  kTemporaryManager = 9,
};

// Room roles of a member.
inline constexpr std::uint8_t kRoleMember = 0, kRoleManager = 1, kRoleOwner = 2, kRoleDeputy = 3,
                              kRoleTemporaryManager = 4;

// The small room: every member has a speaker display of its own.
inline constexpr std::uint8_t kSmallRoom = 1;

// How many members of a room of `room_kind` speak at once (its speaker displays), as both the room
// server and the room plug-in count them: the kind's name says it ("大型2麦" two, "天籁1麦" one,
// "天籁2麦" two, ...), the small room 10; the text, film and big-screen rooms none.
constexpr int MicrophoneCount(std::uint8_t room_kind) {
  switch (room_kind) {
    case 1:
      return 10;
    case 2:
      return 2;
    case 3:
      return 1;
    case 4:
      return 2;
    case 5:
      return 3;
    case 6:
      return 4;
    case 7:
      return 5;
    case 8:
      return 6;
    default:
      return 0;
  }
}

// The most entries one member list message holds (its count is one byte).
inline constexpr std::size_t kMaxListEntries = 255;

// 0x50022 system message (265 bytes): str[255] text at 9.
namespace system_message {
inline constexpr std::size_t kSize = 265;
inline constexpr std::size_t kText = 9;
}  // namespace system_message

// 0x50023 room changed (154 bytes).
namespace room_changed {
inline constexpr std::size_t kSize = 154;
inline constexpr std::size_t kRoom = 5;
inline constexpr std::size_t kName = 9;  // str[40]
inline constexpr std::size_t kMaxSpeakers = 50;
inline constexpr std::size_t kDescription = 51;  // str[100]
inline constexpr std::size_t kOpenFlag = 152;
inline constexpr std::size_t kWarningLevel = 153;
}  // namespace room_changed

// 0x50030 room chat: 29-byte header, then the message bytes.
namespace chat {
inline constexpr std::size_t kHeaderSize = 29;
inline constexpr std::size_t kRoom = 8;
inline constexpr std::size_t kTarget = 12;
inline constexpr std::size_t kCopyTo = 16;
inline constexpr std::size_t kKind = 20;  // 0 said, 1 whisper, 2 broadcast, 3 automatic reply, 4 loudspeaker
inline constexpr std::size_t kSender = 21;
inline constexpr std::size_t kLength = 25;
}  // namespace chat

// ---- typed messages ---------------------------------------------------------------------------------

// 0x50017 from the room server (type byte 2).
struct TEnterReply {
  std::uint8_t result =
      0;  // 0 entered, 2 full, 3 wrong password, 4 processing error, 5 closed, 6 black-listed
  std::uint32_t room = 0;
  std::string name;
  std::uint8_t max_speakers = 0;
  std::string description;
  std::uint8_t room_kind = 0;
  std::uint8_t warning_level = 0;
  double rent_start = 0;  // day-count date
  std::uint16_t open_days = 0;
  std::uint32_t owner = 0;
  std::uint8_t open_flag = 0;
  std::uint8_t parking_spaces = 0;
};
Bytes BuildEnterReply(const TEnterReply& m);
// Nothing for a lobby reply (type byte 1) or any other type.
std::optional<TEnterReply> ReadEnterReply(std::span<const std::uint8_t> message);

// A member as the member list and the enter notice carry it.
struct TMemberEntry {
  std::uint32_t user = 0;
  std::string nickname;
  std::uint8_t face = 0;
  std::uint8_t camera = 0;
  WireAddress address;  // the member's own address and port, as the server saw them
  std::uint8_t user_type = 0;
  std::uint8_t role = 0;
};
// 0x50018: at most kMaxListEntries members per message.
struct TMemberList {
  std::vector<TMemberEntry> members;
};
Bytes BuildMemberList(const TMemberList& m);
std::optional<TMemberList> ReadMemberList(std::span<const std::uint8_t> message);

// 0x50019.
struct TMemberEnterLeave {
  bool entered = false;
  TMemberEntry member;
  std::uint8_t phrase = 0;  // entrance phrase 0..39
};
Bytes BuildMemberEnterLeave(const TMemberEnterLeave& m);
std::optional<TMemberEnterLeave> ReadMemberEnterLeave(std::span<const std::uint8_t> message);

// 0x50020.
struct TMemberState {
  std::uint32_t room = 0;
  std::uint32_t operator_code = 0;
  std::uint32_t target = 0;
  std::uint8_t kind = 0;
  std::uint8_t value = 0;
  std::string password_digest;
  std::uint8_t extra = 0;
};
Bytes BuildMemberState(const TMemberState& m);
std::optional<TMemberState> ReadMemberState(std::span<const std::uint8_t> message);

// 0x50022.
Bytes BuildSystemMessage(std::string_view text);
std::optional<std::string> ReadSystemMessage(std::span<const std::uint8_t> message);

// 0x50023.
struct TRoomChanged {
  std::uint32_t room = 0;
  std::string name;
  std::uint8_t max_speakers = 0;
  std::string description;
  std::uint8_t open_flag = 0;
  std::uint8_t warning_level = 0;
};
Bytes BuildRoomChanged(const TRoomChanged& m);
std::optional<TRoomChanged> ReadRoomChanged(std::span<const std::uint8_t> message);

// Gifts, stamps and parking: whole sizes.
inline constexpr std::size_t kGiftSize = 88;
inline constexpr std::size_t kGiftNoticeSize = 70;
inline constexpr std::size_t kStampSize = 84;
inline constexpr std::size_t kCarSize = 153;
inline constexpr std::size_t kBuyParkingSize = 75;
inline constexpr std::size_t kFineCarSize = 84;

}  // namespace kiv::room_wire
