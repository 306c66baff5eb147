// The lobby messages between the room lobby plug-in and the lobby server (group 0x0005): codes,
// sizes, field offsets, and the readers and builders the hand-over to a room needs. Offsets count
// from the start of the message, code included; str[N] fields are N + 1 bytes. No I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/wire.h"

namespace kiv::lobby_wire {

inline constexpr std::uint32_t kSearch = 0x50006;
inline constexpr std::uint32_t kSearchResult = 0x50007;
inline constexpr std::uint32_t kCreate = 0x50008;
inline constexpr std::uint32_t kCreateResult = 0x50009;
inline constexpr std::uint32_t kRoomList = 0x50010;
inline constexpr std::uint32_t kRoomListReply = 0x50011;
inline constexpr std::uint32_t kCollection = 0x50012;
inline constexpr std::uint32_t kCollectionResult = 0x50013;
inline constexpr std::uint32_t kEnter = 0x50016;
inline constexpr std::uint32_t kEnterReply = 0x50017;
inline constexpr std::uint32_t kManagers = 0x50024;
inline constexpr std::uint32_t kManagersReply = 0x50025;
inline constexpr std::uint32_t kRoomSetup = 0x50060;
inline constexpr std::uint32_t kCategories = 0x50070;

// 0x50006 search (66 bytes).
namespace search {
inline constexpr std::size_t kSize = 66;
inline constexpr std::size_t kUser = 4;
inline constexpr std::size_t kKind = 8;  // 0 a category page, 1 by number, 2 by owner, 3 by name
inline constexpr std::size_t kRoom = 9;
inline constexpr std::size_t kName = 13;  // str[40]
inline constexpr std::size_t kOwner = 54;
inline constexpr std::size_t kPage = 58;
inline constexpr std::size_t kCategory = 62;
}  // namespace search

// 0x50007 search result: 25-byte header, then entries of 259 bytes.
namespace search_result {
inline constexpr std::size_t kHeaderSize = 25;
inline constexpr std::size_t kEntrySize = 259;
inline constexpr std::size_t kPeople = 4;
inline constexpr std::size_t kUser = 8;
inline constexpr std::size_t kKind = 12;
inline constexpr std::size_t kCategory = 13;
inline constexpr std::size_t kPages = 17;  // u16
inline constexpr std::size_t kPage = 19;   // u16
inline constexpr std::size_t kMatches = 21;  // u16
inline constexpr std::size_t kCount = 23;    // u16
}  // namespace search_result

// 0x50008 create or modify (227 bytes) and 0x50009 its result (30 bytes).
namespace create {
inline constexpr std::size_t kSize = 227;
inline constexpr std::size_t kRoomKind = 4;
inline constexpr std::size_t kModify = 5;
inline constexpr std::size_t kName = 6;  // str[40]
inline constexpr std::size_t kCategory = 47;
inline constexpr std::size_t kSubcategory = 48;
inline constexpr std::size_t kMaxMembers = 49;  // u16
inline constexpr std::size_t kOpenDays = 51;    // u16
inline constexpr std::size_t kMaxSpeakers = 53;
inline constexpr std::size_t kPassword = 54;      // str[20]
inline constexpr std::size_t kDescription = 75;   // str[100]
inline constexpr std::size_t kRoom = 176;
inline constexpr std::size_t kOpenFlag = 180;
inline constexpr std::size_t kUser = 181;
inline constexpr std::size_t kPasswordDigest = 185;  // str[20]
inline constexpr std::size_t kMachineDigest = 206;   // str[20]
}  // namespace create
namespace create_result {
inline constexpr std::size_t kSize = 30;
inline constexpr std::size_t kUser = 4;
inline constexpr std::size_t kResult = 8;
inline constexpr std::size_t kModified = 9;
inline constexpr std::size_t kRoom = 10;
inline constexpr std::size_t kRentStart = 14;  // f64
}  // namespace create_result

// 0x50010 list or details request (72 bytes) and 0x50011 its reply (14-byte header).
namespace room_list {
inline constexpr std::size_t kSize = 72;
inline constexpr std::size_t kUser = 4;
inline constexpr std::size_t kRoom = 8;
inline constexpr std::size_t kKind = 12;  // 0 my rooms, 1 details to view, 2 details to edit
}  // namespace room_list
namespace room_list_reply {
inline constexpr std::size_t kHeaderSize = 14;
inline constexpr std::size_t kUser = 4;
inline constexpr std::size_t kCount = 12;
inline constexpr std::size_t kKind = 13;
inline constexpr std::size_t kEntrySize = 47;    // kind 0: u32 room, str[40] name, u8 group, u8 open flag
inline constexpr std::size_t kDetailsSize = 171;  // kinds 1 and 2
}  // namespace room_list_reply

// 0x50012 collection, administrator and black-list change (59 bytes) and 0x50013 result (18 bytes).
namespace collection {
inline constexpr std::size_t kSize = 59;
inline constexpr std::size_t kTarget = 4;
inline constexpr std::size_t kRoom = 8;
inline constexpr std::size_t kUser = 12;
inline constexpr std::size_t kKind = 16;
inline constexpr std::size_t kPasswordDigest = 17;  // str[20]
inline constexpr std::size_t kMachineDigest = 38;   // str[20]
}  // namespace collection
namespace collection_result {
inline constexpr std::size_t kSize = 18;
inline constexpr std::size_t kTarget = 4;
inline constexpr std::size_t kResult = 8;
inline constexpr std::size_t kKind = 9;
inline constexpr std::size_t kRoom = 10;
}  // namespace collection_result

// 0x50016 enter request (150 bytes): the room plug-in sends the same layout to the room server.
namespace enter {
inline constexpr std::size_t kSize = 150;
inline constexpr std::size_t kRoom = 4;
inline constexpr std::size_t kUser = 8;
inline constexpr std::size_t kNickname = 12;  // str[40]
inline constexpr std::size_t kFace = 53;
inline constexpr std::size_t kCamera = 54;
inline constexpr std::size_t kPassword = 55;        // str[40]
inline constexpr std::size_t kPasswordDigest = 96;  // str[20]
inline constexpr std::size_t kMachineDigest = 117;  // str[32]
}  // namespace enter

// 0x50017 enter reply (213 bytes); the lobby's has type byte 1, the room server's type byte 2.
namespace enter_reply {
inline constexpr std::size_t kSize = 213;
inline constexpr std::size_t kType = 4;
inline constexpr std::uint8_t kFromLobby = 1, kFromRoom = 2;
inline constexpr std::size_t kResult = 9;
inline constexpr std::size_t kRoom = 10;
inline constexpr std::size_t kServer = 158;        // str[15] + u16 port at 174
inline constexpr std::size_t kSecondServer = 176;  // str[15] + u16 port at 192
inline constexpr std::size_t kFlag = 195;
}  // namespace enter_reply

// 0x50024 administrators and black list request (79 bytes); 0x50025 reply: 9-byte header, u32 each.
namespace managers {
inline constexpr std::size_t kSize = 79;
inline constexpr std::size_t kRoom = 5;
inline constexpr std::size_t kUser = 9;
inline constexpr std::size_t kReplyHeaderSize = 9;
inline constexpr std::size_t kReplyKind = 4;
inline constexpr std::size_t kReplyCount = 5;
}  // namespace managers

// 0x50060 room setup (644 bytes both ways).
namespace room_setup {
inline constexpr std::size_t kSize = 644;
inline constexpr std::size_t kType = 4;  // a reply's result; 1 when the room server pushes it
inline constexpr std::size_t kUser = 5;
inline constexpr std::size_t kRoom = 9;
inline constexpr std::size_t kOpaque = 13;
inline constexpr std::size_t kBackground = 17;  // str[255]
inline constexpr std::size_t kBackgroundMode = 273;
inline constexpr std::size_t kWelcome = 274;  // str[200]
inline constexpr std::size_t kPublicChat = 475;
inline constexpr std::size_t kPasswordDigest = 476;  // str[40]
inline constexpr std::size_t kMachineDigest = 517;   // str[20]
inline constexpr std::size_t kDeputy = 538;
inline constexpr std::size_t kManagersUnblock = 542;
inline constexpr std::size_t kIcon = 543;  // str[100]
}  // namespace room_setup

// 0x50070 categories: the request is 12 bytes; the reply a 12-byte header, then 133 bytes each.
namespace categories {
inline constexpr std::size_t kRequestSize = 12;
inline constexpr std::size_t kReplyHeaderSize = 12;
inline constexpr std::size_t kPeople = 4;
inline constexpr std::size_t kCount = 8;
inline constexpr std::size_t kEntrySize = 133;
}  // namespace categories

// ---- typed messages ---------------------------------------------------------------------------------

// 0x50016. The digests as they travel.
struct TEnter {
  std::uint32_t room = 0;
  std::uint32_t user = 0;
  std::string nickname;
  std::uint8_t face = 0;
  std::uint8_t camera = 0;
  std::string password;
  std::string password_digest;
  std::string machine_digest;
};
Bytes BuildEnter(const TEnter& m);
std::optional<TEnter> ReadEnter(std::span<const std::uint8_t> message);

// 0x50017, the fields the hand-over to the room plug-in takes.
struct TEnterReply {
  std::uint8_t type = 0;
  std::uint8_t result = 0;
  std::uint32_t room = 0;
  WireAddress server;
  WireAddress second_server;
  std::uint8_t flag = 0;
};
Bytes BuildEnterReply(const TEnterReply& m);
std::optional<TEnterReply> ReadEnterReply(std::span<const std::uint8_t> message);

}  // namespace kiv::lobby_wire
